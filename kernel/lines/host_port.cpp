#include "kernel/lines/host_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/base/cable_framing.h"
#include "kernel/base/clock.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "platform/cable_socket.h"

namespace kernel {
namespace {

constexpr int64_t REDIAL_MS = 2000;        // pause before dialling the host again
constexpr int64_t SERIAL_RETRY_MS = 5000;  // pause before opening a serial device again
// Pause before dialling again a host that disagrees about the secret: it
// will not change its mind in two seconds, and each try costs its log a line.
constexpr int64_t REFUSED_REDIAL_MS = 30000;
// How long the host may take to open a connection that proves a secret.
constexpr int64_t OPENING_MS = 10000;
constexpr int64_t STALL_CHECK_MS = 10;
constexpr int64_t WATCH_MS = 1000;  // how often the sending side is looked at while bytes wait

// A connection ended by the two ends' disagreeing about the secret: logged
// once for as long as the same disagreement goes on, not at every redial,
// and dialled again after a longer pause.
enum class Down { lost, refused };

int64_t redial_pause(const HostPort& h, Down kind = Down::lost) {
  if (h.serial) return SERIAL_RETRY_MS;
  return kind == Down::refused ? REFUSED_REDIAL_MS : REDIAL_MS;
}

void cable_down(uint16_t line, const std::string& why, Down kind = Down::lost) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  bool was_up = l.up && !h.announce_up;
  bool had_carrier = l.up;
  line_close_port(line);
  if (had_carrier) line_carrier_changed(line);
  h.connecting = false;
  h.decoder = CableDecoder{};
  h.step = CableStep::open;
  h.opening.reset();
  h.watch = CableWatch{};
  h.not_reading_since = 0;
  h.announce_up = false;
  h.redial_at = now_ms() + redial_pause(h, kind);
  trace_note(l.trace, "cable down: " + why);
  if (was_up && kind == Down::lost) {
    log_line(line, "cable to %s down: %s; dialling again", h.address.c_str(), why.c_str());
  } else if (h.failures++ == 0 || why != h.last_failure) {
    log_line(line, "cannot reach the host at %s: %s; trying again every %lld seconds", h.address.c_str(), why.c_str(),
             static_cast<long long>(redial_pause(h, kind) / 1000));
  }
  h.last_failure = why;
  h.refused = kind == Down::refused;
}

// Why the connection ended: the error the socket holds (or `err`, one a
// write met), else whether the host closed it.
std::string why_lost(const Line& l, int err) {
  const HostPort& h = l.host_port;
  if (err == 0 && l.fd.valid()) {
    socklen_t size = sizeof err;
    getsockopt(l.fd.get(), SOL_SOCKET, SO_ERROR, &err, &size);
  }
  std::string why;
  if (err == 0) {
    tcp_info info{};
    socklen_t size = sizeof info;
    bool host_closed = l.fd.valid() && getsockopt(l.fd.get(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
                       info.tcpi_state == TCP_CLOSE_WAIT;
    why = host_closed ? "the host closed the connection" : "the connection was lost";
  } else if (err == ETIMEDOUT) {
    why = "the host's machine acknowledged nothing for " + std::to_string(platform::cable_timeout_ms() / 1000) +
          " s (gone, or its network down)";
  } else if (err == ECONNRESET || err == EPIPE) {
    why = "the host reset the connection";
  } else {
    why = std::strerror(err);
  }
  if (h.not_reading_since)
    why += "; it had read nothing from the cable for " + std::to_string((now_ms() - h.not_reading_since) / 1000) + " s";
  return why;
}

void announce_cable_up(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  h.announce_up = false;
  h.refused = false;
  h.last_failure.clear();
  log_line(line, "cable to %s up%s", h.address.c_str(), h.secret.empty() ? "" : " (secret proven)");
  trace_note(l.trace, "cable up to " + h.address);
}

void cable_up(uint16_t line);

// The host's line state came: after a proof it says the host took the
// answer; after a disagreement it says the host now agrees.
void host_state_arrived(uint16_t line) {
  HostPort& h = lines[line].host_port;
  if (h.step == CableStep::awaiting_state) {
    h.step = CableStep::open;
    cable_up(line);
  } else if (h.announce_up) {
    announce_cable_up(line);
  }
}

void cable_up(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  h.connecting = false;
  h.failures = 0;
  l.up = true;
  ++l.connections;
  line_carrier_changed(line);
  // After a disagreement about the secret, "up" waits for the host's
  // line state, so a host that goes on disagreeing is not announced at
  // every redial.
  h.announce_up = h.refused && h.secret.empty() && !h.serial;
  if (!h.announce_up) announce_cable_up(line);
  if (h.serial) {
    host_set_dtr(line, h.dtr);
  } else {
    uint8_t outputs = host_outputs(l);
    trace_state(l.trace, outputs, "out");
    line_queue_raw(line, cable_snapshot(outputs));
  }
}

// The TCP connection is made: a line with a secret opens with its proof,
// any other is up at once.
void connected(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  h.connecting = false;
  h.decoder = CableDecoder{};
  h.opening.reset();
  h.watch = CableWatch{};
  h.not_reading_since = 0;
  if (h.secret.empty()) {
    h.step = CableStep::open;
    cable_up(line);
    return;
  }
  h.step = CableStep::awaiting_challenge;
  h.opening_deadline = now_ms() + OPENING_MS;
  trace_note(l.trace, "connected to " + h.address + "; proving the cable secret");
  line_queue_raw(line, platform::cable_frame(platform::CABLE_HELLO));
}

// Bytes from the host while the secret is being proved; returns how many
// of them the proof took (the rest is the cable's), or -1 when the
// connection was ended.
ssize_t take_proof(uint16_t line, const uint8_t* buf, size_t n) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  if (h.step != CableStep::awaiting_challenge) return 0;
  size_t used = 0;
  switch (h.opening.take(buf, n, used)) {
    case CableOpening::Got::nothing: return static_cast<ssize_t>(used);
    case CableOpening::Got::challenge: {
      platform::CableProof answer = platform::cable_answer(h.secret, h.opening.proof());
      h.step = CableStep::awaiting_state;
      h.opening_deadline = now_ms() + OPENING_MS;
      trace_note(l.trace, "challenge answered");
      line_queue_raw(line, platform::cable_frame(platform::CABLE_ANSWER, &answer));
      return static_cast<ssize_t>(used);
    }
    default:
      cable_down(line,
                 "the host asks no cable secret and this line has one (set CORVANE_COM<n>_SECRET at the host, "
                 "or take secret= off this host line)",
                 Down::refused);
      return -1;
  }
}

void dial_tcp(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  size_t colon = h.address.rfind(':');
  std::string host = h.address.substr(0, colon), port = h.address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found)) {
    cable_down(line, gai_strerror(rc));
    return;
  }
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(found);
    cable_down(line, std::strerror(errno));
    return;
  }
  platform::set_cable_options(fd);
  int rc = connect(fd, found->ai_addr, found->ai_addrlen);
  int e = errno;
  freeaddrinfo(found);
  l.fd.reset(fd);
  if (rc == 0) {
    connected(line);
  } else if (e == EINPROGRESS) {
    h.connecting = true;
  } else {
    cable_down(line, std::strerror(e));
  }
}

void open_serial(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  int fd = open(h.address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    cable_down(line, std::strerror(errno));
    return;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    tcsetattr(fd, TCSANOW, &t);
  }
  l.fd.reset(fd);
  cable_up(line);
}

void dial(uint16_t line) {
  if (lines[line].host_port.serial)
    open_serial(line);
  else
    dial_tcp(line);
}

void host_readable(uint16_t line) {
  Line& l = lines[line];
  uint8_t buf[bbs::RING_SIZE], data[bbs::RING_SIZE];  // no read is larger than the ring takes
  size_t room = std::min(line_input_room(line), sizeof buf);
  if (room == 0) {
    l.input_stalled = true;
    return;
  }
  HostPort& h = l.host_port;
  ssize_t n = h.serial ? read(l.fd.get(), buf, room) : recv(l.fd.get(), buf, room, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    if (h.serial)
      cable_down(line, n == 0 ? "the host closed the connection" : std::strerror(errno));
    else if (h.step == CableStep::awaiting_state)
      cable_down(line, "the host refused this line's cable secret (the two secrets differ?)", Down::refused);
    else
      cable_down(line, why_lost(l, n == 0 ? 0 : errno));
    return;
  }
  if (h.serial) {
    line_input(line, buf, static_cast<size_t>(n));
    return;
  }
  ssize_t proof = take_proof(line, buf, static_cast<size_t>(n));
  if (proof < 0) return;
  std::vector<uint8_t> snapshots;
  size_t k = cable_decode(h.decoder, buf + proof, static_cast<size_t>(n - proof), data, snapshots);
  for (uint8_t s : snapshots) {
    if (secret_frame(s)) {
      cable_down(line,
                 h.secret.empty() ? "the host asks for a cable secret and this line has none (secret= on the host line)"
                                  : "the host sent a second challenge",
                 Down::refused);
      return;
    }
    trace_state(l.trace, s, "in");
  }
  if (!snapshots.empty()) host_state_arrived(line);
  line_input(line, data, k);
}

void connect_done(uint16_t line) {
  Line& l = lines[line];
  int err = 0;
  socklen_t size = sizeof err;
  getsockopt(l.fd.get(), SOL_SOCKET, SO_ERROR, &err, &size);
  if (err)
    cable_down(line, std::strerror(err));
  else
    connected(line);
}

// A host that leaves the opening of a line with a secret unfinished (no
// challenge, or no word on the answer) by its deadline is let go.
void opening_timer(Line& l, int64_t now, int64_t& next) {
  HostPort& h = l.host_port;
  if (!l.fd.valid() || h.step == CableStep::open) return;
  if (now < h.opening_deadline) {
    next = std::min(next, h.opening_deadline);
    return;
  }
  cable_down(l.number,
             std::string(h.step == CableStep::awaiting_challenge ? "the host sent no challenge"
                                                                 : "the host said nothing after the secret's answer") +
                 " within " + std::to_string(OPENING_MS / 1000) + " s");
}

// Looks at the sending side once a second while bytes wait for the host
// (or a caller is bridged): a host whose window stays shut while its
// system answers is alive but not reading (stopped, swapped out, under a
// debugger); its cable is kept, what the caller sends waits in the
// line's queue, and the caller is read no further than it holds.
void watch_sending(Line& l, int64_t now, int64_t& next) {
  HostPort& h = l.host_port;
  if (h.serial || !l.up || !l.fd.valid() || h.step != CableStep::open) return;
  if (!h.dtr && l.out.bytes == 0 && !h.watch.lifted && h.watch_at == 0) return;
  if (h.watch_at == 0) h.watch_at = now + WATCH_MS;
  if (now < h.watch_at) {
    next = std::min(next, h.watch_at);
    return;
  }
  platform::CableFlow flow = platform::watch_cable(l.fd.get(), h.watch);
  if (flow == platform::CableFlow::not_reading && h.not_reading_since == 0) {
    h.not_reading_since = now;
    log_line(l.number, "the host at %s is not reading its cable (stopped or busy?): the caller's input waits for it",
             h.address.c_str());
    trace_note(l.trace, "the host reads nothing: its cable is kept");
  } else if (flow != platform::CableFlow::not_reading && h.not_reading_since != 0) {
    log_line(l.number, "the host at %s reads its cable again after %lld s", h.address.c_str(),
             static_cast<long long>((now - h.not_reading_since) / 1000));
    trace_note(l.trace, "the host reads again");
    h.not_reading_since = 0;
  }
  h.watch_at = flow == platform::CableFlow::empty && !h.dtr ? 0 : now + WATCH_MS;
  if (h.watch_at) next = std::min(next, h.watch_at);
}

}  // namespace

uint8_t host_outputs(const Line& l) { return static_cast<uint8_t>(CABLE_RTS | (l.host_port.dtr ? CABLE_DTR : 0)); }

void host_set_dtr(uint16_t line, bool on) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  bool changed = h.dtr != on;
  h.dtr = on;
  if (!l.up || !l.fd.valid()) {
    if (changed) trace_note(l.trace, on ? "line control on (cable down)" : "line control off (cable down)");
    return;
  }
  if (h.serial) {
    int bit = TIOCM_DTR;
    if (ioctl(l.fd.get(), on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
      trace_note(l.trace, std::string("cannot set DTR: ") + std::strerror(errno));
    else
      trace_state(l.trace, host_outputs(l), "out");
    return;
  }
  if (!changed) return;
  uint8_t outputs = host_outputs(l);
  trace_state(l.trace, outputs, "out");
  line_queue_raw(line, cable_snapshot(outputs));
}

size_t host_drop_backlog(uint16_t line) {
  constexpr size_t MOST = 8u << 20;  // a purge never holds the loop for long
  Line& l = lines[line];
  HostPort& h = l.host_port;
  if (!l.up || !l.fd.valid() || h.connecting || h.step != CableStep::open) return 0;
  uint8_t buf[bbs::RING_SIZE], data[bbs::RING_SIZE];
  std::vector<uint8_t> snapshots;
  size_t dropped = 0;
  for (size_t read_so_far = 0; read_so_far < MOST;) {
    ssize_t n = h.serial ? read(l.fd.get(), buf, sizeof buf) : recv(l.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nothing more now; an end or an error is the next read's to report
    read_so_far += static_cast<size_t>(n);
    if (h.serial) {
      dropped += static_cast<size_t>(n);
      continue;
    }
    snapshots.clear();
    dropped += cable_decode(h.decoder, buf, static_cast<size_t>(n), data, snapshots);
    for (uint8_t s : snapshots) trace_state(l.trace, s, "in");
  }
  return dropped;
}

void host_port_failed(uint16_t line) {
  Line& l = lines[line];
  cable_down(line, l.host_port.serial ? std::string("the connection failed") : why_lost(l, l.port_errno));
}

void host_ports_start() {
  for (Line& l : lines)
    if (l.host) dial(l.number);
}

void host_poll(std::vector<PollEntry>& entries) {
  for (Line& l : lines) {
    if (!l.host || !l.fd.valid()) continue;
    uint16_t line = l.number;
    int fd = l.fd.get();
    short events;
    if (l.host_port.connecting) {
      events = POLLOUT;
    } else {
      l.input_stalled = line_input_stalled(line);
      events = static_cast<short>((l.input_stalled ? 0 : POLLIN) | (l.out.bytes ? POLLOUT : 0));
    }
    entries.push_back({fd, events, [line, fd](short revents) {
                         Line& l = lines[line];
                         if (l.fd.get() != fd) return;
                         if (l.host_port.connecting) {
                           connect_done(line);
                           return;
                         }
                         if (revents & POLLOUT) line_flush(line);
                         if (l.fd.get() == fd && (revents & (POLLIN | POLLHUP | POLLERR))) host_readable(line);
                       }});
  }
}

void host_timers(int64_t now, int64_t& next) {
  for (Line& l : lines) {
    if (!l.host) continue;
    if (l.fd.valid() && l.port_failed) host_port_failed(l.number);
    if (!l.fd.valid()) {
      if (now >= l.host_port.redial_at)
        dial(l.number);
      else
        next = std::min(next, l.host_port.redial_at);
    }
    if (l.fd.valid() && l.input_stalled) next = std::min(next, now + STALL_CHECK_MS);
    opening_timer(l, now, next);
    watch_sending(l, now, next);
  }
}

}  // namespace kernel
