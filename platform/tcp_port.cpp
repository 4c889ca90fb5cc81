// The tcp cable: one listening socket, at most one connection.
#include "platform/tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cable_socket.h"
#include "platform/clock.h"
#include "platform/port_backends.h"
#include "platform/trace.h"

namespace platform {
namespace {

std::string peer_name(const sockaddr_storage& ss, bool with_port = true) {
  char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&ss), sizeof ss, host, sizeof host, serv, sizeof serv,
              NI_NUMERICHOST | NI_NUMERICSERV);
  return with_port ? std::string(host) + ":" + serv : std::string(host);
}

// Bytes read ahead once, in bulk, after which the read-ahead's memory goes
// back to the system when it has been taken to the end.
constexpr size_t READ_AHEAD_RELEASE = 256 * 1024;

// The refusal throttle counts in seconds.
int64_t now_s() { return real_monotonic_ms() / 1000; }

}  // namespace

std::unique_ptr<TcpPort> TcpPort::listen_at(const std::string& where, std::string& error, const PeerFilter& peers,
                                            const std::string& secret) {
  signal(SIGPIPE, SIG_IGN);
  std::string label = "tcp:" + where;
  size_t colon = where.rfind(':');
  if (colon == std::string::npos) {
    error = label + ": no port number (use tcp:ADDR:PORT)";
    return nullptr;
  }
  std::string addr = where.substr(0, colon), port_text = where.substr(colon + 1);
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  if (addr.empty() || addr == "localhost") addr = "127.0.0.1";
  bool digits = !port_text.empty() && port_text.size() <= 5;
  for (char c : port_text) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stol(port_text) > 65535) {
    error = label + ": bad port number \"" + port_text + "\"";
    return nullptr;
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(addr.c_str(), port_text.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    error = label + ": " + gai_strerror(rc);
    return nullptr;
  }
  Fd fd(::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol));
  if (!fd) {
    error = label + ": " + strerror(errno);
    freeaddrinfo(found);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd.get(), 4) != 0) {
    error = label + ": " + strerror(errno);
    freeaddrinfo(found);
    return nullptr;
  }
  freeaddrinfo(found);

  std::unique_ptr<TcpPort> p(new TcpPort);
  int listening = fd.get();
  p->listen_fd_ = std::move(fd);
  p->name_ = label;
  p->peers_ = peers;
  p->secret_ = secret;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(listening, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    if (ss.ss_family == AF_INET) p->bound_port_ = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) p->bound_port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  trace_state("listening " + peer_name(ss));
  return p;
}

std::unique_ptr<Port> open_tcp_port(const std::string& where, std::string& error, const PeerFilter& peers,
                                    const std::string& secret) {
  return TcpPort::listen_at(where, error, peers, secret);
}

TcpPort::~TcpPort() {
  for (const auto& [address, count] : refusals_.expired(INT64_MAX / 2)) report_left_out(address, count);
}

void TcpPort::refuse(const std::string& address, const std::string& who, const std::string& why) {
  LogThrottle::Verdict v = refusals_.admit(address, now_s());
  if (v.left_out > 0) report_left_out(address, v.left_out);
  if (v.write)
    std::fprintf(stderr, "%s: %s: refused a cable connection from %s: %s\n", program_invocation_short_name,
                 name_.c_str(), who.c_str(), why.c_str());
  trace_state("refused " + who + " (" + why + ")");
}

void TcpPort::report_left_out(const std::string& address, uint64_t count) {
  std::fprintf(stderr, "%s: %s: %llu more refused cable connection(s) from %s left out of this log\n",
               program_invocation_short_name, name_.c_str(), static_cast<unsigned long long>(count), address.c_str());
}

void TcpPort::report_expired() {
  int64_t now = now_s();
  if (now < next_expiry_) return;
  next_expiry_ = now + 1;
  for (const auto& [address, count] : refusals_.expired(now)) report_left_out(address, count);
}

size_t TcpPort::take_opening(const uint8_t* bytes, size_t n) {
  size_t at = 0;
  while (at < n) {
    size_t used = 0;
    CableOpening::Got got = opening_.take(bytes + at, n - at, used);
    at += used;
    switch (got) {
      case CableOpening::Got::nothing: return at;
      case CableOpening::Got::hello: continue;
      case CableOpening::Got::answer:
        if (answer_matches(secret_, challenge_, opening_.proof())) {
          accept_proof();
          return at;
        }
        refuse(peer_address_, peer_who_, "a wrong answer to the cable secret's challenge");
        drop_connection("wrong secret");
        return n;
      case CableOpening::Got::challenge:
      case CableOpening::Got::other:
        refuse(peer_address_, peer_who_, "it answered no challenge (is the cable secret set at its end?)");
        drop_connection("no answer to the challenge");
        return n;
    }
  }
  return at;
}

void TcpPort::accept_proof() {
  awaiting_answer_ = false;
  proven_ = true;
  challenge_ = fresh_challenge();  // this one is spent
  trace_state("secret proven");
  trace_snapshot(outputs_, "host");
  send_wire(encode_state(outputs_));
}

void TcpPort::check_hello_deadline() {
  if (proven_ || !conn_fd_.valid() || real_monotonic_ms() < hello_deadline_) return;
  refuse(peer_address_, peer_who_,
         std::string(awaiting_answer_ ? "it answered no challenge" : "it sent no line state") + " within " +
             std::to_string(CABLE_HELLO_MS / 1000) + " s");
  drop_connection("silent");
}

void TcpPort::watch_sending() {
  if (!conn_fd_.valid()) return;
  CableFlow flow = watch_cable(conn_fd_.get(), watch_);
  watching_ = flow != CableFlow::empty;
  next_watch_ = real_monotonic_ms() + WATCH_MS;
  bool not_reading = flow == CableFlow::not_reading;
  if (not_reading == not_reading_) return;
  not_reading_ = not_reading;
  trace_state(not_reading ? "the far end reads nothing: sends wait" : "the far end reads again");
}

void TcpPort::drop_connection(const char* why) {
  if (!conn_fd_.valid()) return;
  if (carrier_now()) drop_unreported_ = true;
  conn_fd_.close();
  peer_state_ = 0;
  decoder_.reset();
  opening_.reset();
  proven_ = true;
  awaiting_answer_ = false;
  watch_ = CableWatch{};
  not_reading_ = false;
  watching_ = false;
  quiet_ = false;
  trace_state(std::string("disconnected (") + why + ")");
}

void TcpPort::read_connection() {
  uint8_t buf[4096];
  while (conn_fd_.valid()) {
    ssize_t n = ::recv(conn_fd_.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      quiet_ = trusting_;
      return;
    }
    if (n <= 0) {
      drop_connection(n == 0 ? "peer closed" : strerror(errno));
      return;
    }
    // A read that did not fill the buffer took all the socket held: the
    // next read would fail, so the next look reads again (or, trusting
    // the waits, the next wait that sees more).
    bool all = static_cast<size_t>(n) < sizeof buf;
    size_t first_data = rx_.size();
    size_t start = 0;
    if (awaiting_answer_) {
      start = take_opening(buf, static_cast<size_t>(n));
      if (!conn_fd_.valid()) return;
    }
    for (size_t i = start; i < static_cast<size_t>(n) && conn_fd_.valid(); ++i) {
      uint8_t b;
      switch (decoder_.feed(buf[i], b)) {
        case LineDecoder::Kind::Data: rx_.push_back(b); break;
        case LineDecoder::Kind::State: {
          if (b == CABLE_HELLO || b == CABLE_CHALLENGE || b == CABLE_ANSWER) {
            refuse(peer_address_, peer_who_,
                   secret_.empty() ? "it has a cable secret to prove and this port has none"
                                   : "a secret's frame after its opening");
            drop_connection("a secret's frame");
            break;
          }
          proven_ = true;  // a far end that says who it is
          uint8_t bits = b & (LINE_RTS | LINE_DTR | LINE_BREAK);
          if (trace_on() && rx_.size() > first_data) {
            std::string part(rx_.begin() + static_cast<long>(first_data), rx_.end());
            trace_in(reinterpret_cast<const uint8_t*>(part.data()), part.size());
            first_data = rx_.size();
          }
          trace_snapshot(bits, "peer");
          if ((peer_state_ & LINE_DTR) && !(bits & LINE_DTR)) drop_unreported_ = true;
          peer_state_ = bits;
          break;
        }
        case LineDecoder::Kind::Nothing: break;
      }
    }
    if (trace_on() && rx_.size() > first_data) {
      std::string part(rx_.begin() + static_cast<long>(first_data), rx_.end());
      trace_in(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    }
    rx_peak_ = std::max(rx_peak_, rx_.size());
    if (all) {
      quiet_ = trusting_ && conn_fd_.valid();
      return;
    }
  }
}

void TcpPort::accept_connections() {
  while (true) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    Fd fd(::accept4(listen_fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peers_.allows(reinterpret_cast<const sockaddr*>(&ss), len)) {
      // Whoever else reaches the port could play the link; a cable that
      // is up is not touched.
      fd.close();
      refuse(peer_name(ss, false), peer_name(ss), "not an allowed peer (" + peers_.describe() + ")");
      continue;
    }
    if (conn_fd_.valid()) {
      // The cable is already plugged in.
      trace_state("refused " + peer_name(ss) + " (a connection is up)");
      continue;
    }
    set_cable_options(fd.get());
    conn_fd_ = std::move(fd);
    quiet_ = false;
    peer_state_ = 0;
    decoder_.reset();
    opening_.reset();
    watch_ = CableWatch{};
    not_reading_ = false;
    peer_address_ = peer_name(ss, false);
    peer_who_ = peer_name(ss);
    proven_ = false;
    hello_deadline_ = real_monotonic_ms() + CABLE_HELLO_MS;
    trace_state("connected " + peer_who_);
    if (!secret_.empty()) {
      // The port's line state waits for the answer.
      awaiting_answer_ = true;
      challenge_ = fresh_challenge();
      trace_state("challenge sent");
      send_wire(cable_frame(CABLE_CHALLENGE, &challenge_));
    } else {
      trace_snapshot(outputs_, "host");
      send_wire(encode_state(outputs_));
    }
  }
  report_expired();
}

void TcpPort::trust_waits(bool on) {
  if (!on) quiet_ = false;
  trusting_ = on;
}

void TcpPort::pump() {
  check_hello_deadline();
  if (!quiet_) read_connection();
  // While the cable is plugged in, a second connection is refused when a
  // wait sees it knocking (wait_input); only an unplugged port looks here,
  // so a busy host pays one read per look, not three calls.
  if (!conn_fd_.valid()) {
    accept_connections();
    // A peer that connected and closed at once.
    read_connection();
  }
  bool c = carrier_now();
  if (c != traced_carrier_) {
    traced_carrier_ = c;
    trace_state(c ? "carrier on" : "carrier off");
  }
}

void TcpPort::send_wire(const std::string& bytes) {
  size_t at = 0;
  while (conn_fd_.valid() && at < bytes.size()) {
    ssize_t w = ::send(conn_fd_.get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (w > 0) {
      at += static_cast<size_t>(w);
      if (!watching_) {
        // What the socket holds is looked at from the waits from now on.
        watching_ = true;
        next_watch_ = real_monotonic_ms() + WATCH_MS;
      }
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer's buffers are full: wait, and keep taking what it sends so
      // that neither side blocks the other. A peer that reads nothing for
      // long keeps its cable as long as it answers (watch_sending).
      pollfd p{conn_fd_.get(), POLLOUT | POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(WATCH_MS));
      if (n < 0 && errno != EINTR) return;
      if (n == 0) watch_sending();
      if (n > 0 && (p.revents & POLLIN)) read_connection();
      continue;
    }
    drop_connection(strerror(errno));
    return;
  }
  if (not_reading_) watch_sending();
}

void TcpPort::set_outputs(uint8_t outputs) {
  if (outputs == outputs_) return;
  // Kept even with no connection: accept_connections sends the value to the next peer.
  outputs_ = outputs;
  trace_snapshot(outputs, "host");
  send_wire(encode_state(outputs));
}

void TcpPort::init() {
  pump();
  set_outputs(LINE_RTS | LINE_DTR);
}

// Lowers the lines but leaves the connection open.
void TcpPort::deinit() {
  pump();
  set_outputs(0);
}

void TcpPort::set_line(long bits_per_second) {
  if (trace_on()) trace_state("line " + std::to_string(bits_per_second) + " 8N1");
}

void TcpPort::send(uint8_t byte) { write(&byte, 1); }

void TcpPort::write(const uint8_t* data, size_t size) {
  if (size == 0) return;
  pump();
  trace_out(data, size);
  if (!conn_fd_.valid()) return;  // nobody on the other end of the cable
  std::string wire;
  wire.reserve(size + 8);
  encode_data(data, size, wire);
  send_wire(wire);
}

bool TcpPort::byte_waiting() {
  if (!rx_.empty()) return true;  // no need to read more to know
  pump();
  return !rx_.empty();
}

// A drop is told once: after DTR went off and on, this call returns false and the next one true if
// the line is still up.
bool TcpPort::carrier() {
  pump();
  reported_carrier_ = carrier_now() && !drop_unreported_;
  drop_unreported_ = false;
  return reported_carrier_;
}

uint8_t TcpPort::receive() {
  while (true) {
    if (rx_.empty()) pump();
    if (!rx_.empty()) {
      uint8_t b = rx_.front();
      rx_.pop_front();
      return b;
    }
    if (!conn_fd_.valid()) return 0;
    trace_flush();
    pollfd p{conn_fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return 0;
    quiet_ = false;
  }
}

size_t TcpPort::read_some(uint8_t* buffer, size_t room) {
  pump();
  size_t n = take_read_ahead(rx_, buffer, room);
  if (rx_.empty() && rx_peak_ >= READ_AHEAD_RELEASE) release_read_ahead();
  return n;
}

void TcpPort::release_read_ahead() {
  // A socket that fills faster than the host takes it leaves the heap
  // with megabytes of freed blocks, which stay resident until trimmed.
  std::deque<uint8_t>().swap(rx_);
  malloc_trim(0);
  rx_peak_ = 0;
}

bool TcpPort::wait_input(int timeout_ms, int other_fd) { return wait_beyond(0, timeout_ms, other_fd); }

bool TcpPort::wait_new_input(int timeout_ms, int other_fd) { return wait_beyond(rx_.size(), timeout_ms, other_fd); }

bool TcpPort::wait_beyond(size_t seen, int timeout_ms, int other_fd) {
  trace_flush();
  pump();
  // A change since the caller last looked ends the wait at once.
  bool carrier_before = reported_carrier_;
  int64_t deadline = real_monotonic_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    bool arrived = rx_.size() > seen || carrier_now() != carrier_before || drop_unreported_;
    int64_t now = real_monotonic_ms();
    int64_t left = arrived ? 0 : deadline - now;
    // A connection that owes its opening is looked at by its deadline.
    if (!proven_ && conn_fd_.valid()) left = std::min(left, hello_deadline_ - now + 1);
    if (watching_ && conn_fd_.valid()) left = std::min(left, std::max<int64_t>(next_watch_ - now, 0));
    if (left < 0) left = 0;
    pollfd fds[3];
    int n = 0;
    fds[n++] = pollfd{listen_fd_.get(), POLLIN, 0};
    int conn_at = -1, other_at = -1;
    if (conn_fd_.valid()) {
      conn_at = n;
      fds[n++] = pollfd{conn_fd_.get(), POLLIN, 0};
    }
    if (other_fd >= 0) {
      other_at = n;
      fds[n++] = pollfd{other_fd, POLLIN, 0};
    }
    int got = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left));
    if (got < 0 && errno != EINTR) return false;
    if (conn_at >= 0 && got >= 0) quiet_ = trusting_ && !readable(fds[conn_at].revents);
    check_hello_deadline();
    report_expired();
    if (watching_ && real_monotonic_ms() >= next_watch_) watch_sending();
    if (got > 0 && readable(fds[0].revents)) accept_connections();
    if (got > 0 && (readable(fds[0].revents) || (conn_at >= 0 && readable(fds[conn_at].revents)))) pump();
    if (got > 0 && other_at >= 0 && readable(fds[other_at].revents)) return true;
    if (arrived || rx_.size() > seen || carrier_now() != carrier_before || drop_unreported_ ||
        real_monotonic_ms() >= deadline) {
      reported_carrier_ = carrier_now();
      return false;
    }
  }
}

}  // namespace platform
