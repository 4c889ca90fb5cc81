// The tcp cable: one listening socket, at most one connection.
#include "platform/tcp_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cable_socket.h"
#include "platform/clock.h"
#include "platform/port_backends.h"
#include "platform/trace.h"

namespace platform {
namespace {

std::string peer_name(const sockaddr_storage& ss) {
  char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&ss), sizeof ss, host, sizeof host, serv, sizeof serv,
              NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(host) + ":" + serv;
}

}  // namespace

std::unique_ptr<TcpPort> TcpPort::listen_at(const std::string& where, std::string& error, const PeerFilter& peers) {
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
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(listening, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    if (ss.ss_family == AF_INET) p->bound_port_ = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) p->bound_port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  trace_state("listening " + peer_name(ss));
  return p;
}

std::unique_ptr<Port> open_tcp_port(const std::string& where, std::string& error, const PeerFilter& peers) {
  return TcpPort::listen_at(where, error, peers);
}

TcpPort::~TcpPort() = default;

void TcpPort::drop_connection(const char* why) {
  if (!conn_fd_.valid()) return;
  if (carrier_now()) drop_unreported_ = true;
  conn_fd_.close();
  peer_state_ = 0;
  decoder_.reset();
  trace_state(std::string("disconnected (") + why + ")");
}

void TcpPort::read_connection() {
  uint8_t buf[4096];
  while (conn_fd_.valid()) {
    ssize_t n = ::recv(conn_fd_.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      drop_connection(n == 0 ? "peer closed" : strerror(errno));
      return;
    }
    size_t first_data = rx_.size();
    for (ssize_t i = 0; i < n; ++i) {
      uint8_t b;
      switch (decoder_.feed(buf[i], b)) {
        case LineDecoder::Kind::Data: rx_.push_back(b); break;
        case LineDecoder::Kind::State: {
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
      std::string who = peer_name(ss);
      std::fprintf(stderr, "%s: %s: refused a cable connection from %s: not an allowed peer (%s)\n",
                   program_invocation_short_name, name_.c_str(), who.c_str(), peers_.describe().c_str());
      trace_state("refused " + who + " (not an allowed peer)");
      continue;
    }
    if (conn_fd_.valid()) {
      // The cable is already plugged in.
      trace_state("refused " + peer_name(ss) + " (a connection is up)");
      continue;
    }
    set_cable_options(fd.get());
    conn_fd_ = std::move(fd);
    peer_state_ = 0;
    decoder_.reset();
    trace_state("connected " + peer_name(ss));
    trace_snapshot(outputs_, "host");
    send_wire(encode_state(outputs_));
  }
}

void TcpPort::pump() {
  read_connection();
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
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer's buffers are full: wait, and keep taking what it sends so
      // that neither side blocks the other.
      pollfd p{conn_fd_.get(), POLLOUT | POLLIN, 0};
      int n = ::poll(&p, 1, -1);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && (p.revents & POLLIN)) read_connection();
      continue;
    }
    drop_connection(strerror(errno));
    return;
  }
}

void TcpPort::set_outputs(uint8_t outputs) {
  if (outputs == outputs_) return;
  outputs_ = outputs;
  trace_snapshot(outputs, "host");
  send_wire(encode_state(outputs));
}

void TcpPort::init() {
  pump();
  set_outputs(LINE_RTS | LINE_DTR);
}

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
  }
}

size_t TcpPort::read_some(uint8_t* buffer, size_t room) {
  pump();
  return take_read_ahead(rx_, buffer, room);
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
    int64_t left = arrived ? 0 : deadline - real_monotonic_ms();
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
