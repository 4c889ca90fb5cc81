/*
 * Keeps the lines marked as host connected over TCP or a serial device, and dials again when a
 * connection fails. host_ports_start makes the first attempt; after that the loop calls host_poll
 * for the descriptors to watch and host_timers for redials. A dial ends in cable_up, in
 * cable_down, or, for a TCP connect under way, in a wait that connect_done settles. Over TCP the
 * control signals travel among the data as snapshots, which the decoder takes out again; a serial
 * device has its DTR set directly.
 */
#include "kernel/host_port.h"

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

#include "kernel/cable_framing.h"
#include "kernel/clock.h"
#include "kernel/lines.h"
#include "kernel/log.h"
#include "platform/cable_socket.h"

namespace kernel {
namespace {

constexpr int64_t REDIAL_MS = 2000;        // pause before dialling the host again
constexpr int64_t SERIAL_RETRY_MS = 5000;  // pause before opening a serial device again
// A stalled line is not polled for input, so no event tells that its ring has room again;
// host_timers has the loop look after this long.
constexpr int64_t STALL_CHECK_MS = 10;

int64_t redial_pause(const HostPort& h) { return h.serial ? SERIAL_RETRY_MS : REDIAL_MS; }

// Logs every loss of a working cable, but only the first of a row of failed dials; cable_up sets
// the count back to 0. was_up is taken before the port is closed, as the steps after it depend on
// the state before.
void cable_down(uint16_t line, const std::string& why) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  bool was_up = l.up;
  line_close_port(line);
  if (was_up) line_carrier_changed(line);
  h.connecting = false;
  // Part of a frame left from the old connection must not be joined to the first bytes of the
  // next.
  h.decoder = CableDecoder{};
  h.redial_at = now_ms() + redial_pause(h);
  if (was_up) {
    log_line(line, "cable to %s down: %s; dialling again", h.address.c_str(), why.c_str());
    trace_note(l.trace, "cable down: " + why);
  } else if (h.failures++ == 0) {
    log_line(line, "cannot reach the host at %s: %s; trying again every %lld seconds", h.address.c_str(), why.c_str(),
             static_cast<long long>(redial_pause(h) / 1000));
  }
}

// `up` must be set before host_set_dtr is called, which otherwise only notes the change and
// returns.
void cable_up(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  h.connecting = false;
  h.failures = 0;
  h.decoder = CableDecoder{};
  l.up = true;
  ++l.connections;
  line_carrier_changed(line);
  log_line(line, "cable to %s up", h.address.c_str());
  trace_note(l.trace, "cable up to " + h.address);
  if (h.serial) {
    host_set_dtr(line, h.dtr);
  } else {
    // The full state goes out once at the start, because host_set_dtr later sends changes only.
    uint8_t outputs = host_outputs(l);
    trace_state(l.trace, outputs, "out");
    line_queue_raw(line, cable_snapshot(outputs));
  }
}

void dial_tcp(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  // The last colon divides host from port, so an IPv6 address works in brackets: "[::1]:23" gives
  // "[::1]" and "23", and the brackets are then taken off.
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
  // Saved before freeaddrinfo, which may change errno.
  int e = errno;
  freeaddrinfo(found);
  l.fd = fd;
  if (rc == 0) {
    cable_up(line);
  } else if (e == EINPROGRESS) {
    // The outcome comes later: host_poll waits for the socket to become writable and connect_done
    // then reads it.
    h.connecting = true;
  } else {
    cable_down(line, std::strerror(e));
  }
}

void open_serial(uint16_t line) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  // O_NOCTTY keeps the device from becoming the kernel's controlling terminal, and O_NONBLOCK
  // keeps the open from waiting for a carrier.
  int fd = open(h.address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    cable_down(line, std::strerror(errno));
    return;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    // CLOCAL ignores the modem's status lines and CREAD turns the receiver on. With the flags
    // cleared below, the port runs with one stop bit, no parity and no hardware flow control.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    tcsetattr(fd, TCSANOW, &t);
  }
  l.fd = fd;
  cable_up(line);
}

void dial(uint16_t line) {
  if (lines[line].host_port.serial)
    open_serial(line);
  else
    dial_tcp(line);
}

// Reads at most what the line's input has room for. With no room the bytes stay unread in the
// system's buffer and the line is marked stalled.
void host_readable(uint16_t line) {
  Line& l = lines[line];
  uint8_t buf[bbs::RING_SIZE], data[bbs::RING_SIZE];  // no read is larger than the ring takes
  size_t room = std::min(line_input_room(line), sizeof buf);
  if (room == 0) {
    l.input_stalled = true;
    return;
  }
  ssize_t n = l.host_port.serial ? read(l.fd, buf, room) : recv(l.fd, buf, room, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    cable_down(line, n == 0 ? "the host closed the connection" : std::strerror(errno));
    return;
  }
  if (l.host_port.serial) {
    line_input(line, buf, static_cast<size_t>(n));
    return;
  }
  std::vector<uint8_t> snapshots;
  size_t k = cable_decode(l.host_port.decoder, buf, static_cast<size_t>(n), data, snapshots);
  for (uint8_t s : snapshots) trace_state(l.trace, s, "in");
  line_input(line, data, k);
}

// A writable socket only says that the connect has ended; SO_ERROR says how, with 0 for success.
void connect_done(uint16_t line) {
  Line& l = lines[line];
  int err = 0;
  socklen_t size = sizeof err;
  getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &err, &size);
  if (err)
    cable_down(line, std::strerror(err));
  else
    cable_up(line);
}

}  // namespace

uint8_t host_outputs(const Line& l) { return static_cast<uint8_t>(CABLE_RTS | (l.host_port.dtr ? CABLE_DTR : 0)); }

// The wanted state is kept even while the cable is down, and cable_up passes it on.
void host_set_dtr(uint16_t line, bool on) {
  Line& l = lines[line];
  HostPort& h = l.host_port;
  bool changed = h.dtr != on;
  h.dtr = on;
  if (!l.up || l.fd < 0) {
    if (changed) trace_note(l.trace, on ? "line control on (cable down)" : "line control off (cable down)");
    return;
  }
  // Set even when nothing changed, as cable_up calls this with the stored value to bring a newly
  // opened device into line.
  if (h.serial) {
    int bit = TIOCM_DTR;
    if (ioctl(l.fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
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

// Returns the data bytes thrown away. Over TCP they still pass through the decoder, so that
// snapshots are traced and not counted, and a frame cut by the last read can go on with the next
// one.
size_t host_drop_backlog(uint16_t line) {
  constexpr size_t MOST = 8u << 20;  // a purge never holds the loop for long
  Line& l = lines[line];
  HostPort& h = l.host_port;
  if (!l.up || l.fd < 0 || h.connecting) return 0;
  uint8_t buf[bbs::RING_SIZE], data[bbs::RING_SIZE];
  std::vector<uint8_t> snapshots;
  size_t dropped = 0;
  for (size_t read_so_far = 0; read_so_far < MOST;) {
    ssize_t n = h.serial ? read(l.fd, buf, sizeof buf) : recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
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

void host_port_failed(uint16_t line) { cable_down(line, "the connection failed"); }

void host_ports_start() {
  for (Line& l : lines)
    if (l.host) dial(l.number);
}

void host_poll(std::vector<PollEntry>& entries) {
  for (Line& l : lines) {
    if (!l.host || l.fd < 0) continue;
    uint16_t line = l.number;
    int fd = l.fd;
    short events;
    if (l.host_port.connecting) {
      events = POLLOUT;
    } else {
      l.input_stalled = line_input_stalled(line);
      // POLLOUT is asked for only with output queued; an idle socket is nearly always writable and
      // would wake the loop without end.
      events = static_cast<short>((l.input_stalled ? 0 : POLLIN) | (l.out.bytes ? POLLOUT : 0));
    }
    entries.push_back({fd, events, [line, fd](short revents) {
                         Line& l = lines[line];
                         // An earlier callback of the same pass may have closed this line's port,
                         // so the descriptor is compared first, and again after line_flush.
                         if (l.fd != fd) return;
                         if (l.host_port.connecting) {
                           connect_done(line);
                           return;
                         }
                         if (revents & POLLOUT) line_flush(line);
                         if (l.fd == fd && (revents & (POLLIN | POLLHUP | POLLERR))) host_readable(line);
                       }});
  }
}

// Lowers `next` to the earliest time a waiting line needs attention. A port marked as failed is
// taken down here, which also sets when it is dialled again.
void host_timers(int64_t now, int64_t& next) {
  for (Line& l : lines) {
    if (!l.host) continue;
    if (l.fd >= 0 && l.port_failed) host_port_failed(l.number);
    if (l.fd < 0) {
      if (now >= l.host_port.redial_at)
        dial(l.number);
      else
        next = std::min(next, l.host_port.redial_at);
    }
    if (l.fd >= 0 && l.input_stalled) next = std::min(next, now + STALL_CHECK_MS);
  }
}

}  // namespace kernel
