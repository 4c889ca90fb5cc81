// A real serial device: 8N1, raw, carrier = DCD. The device is opened
// with CLOCAL so that a carrier drop never hangs the descriptor up; DCD
// is read with TIOCMGET instead. Input is read ahead into a buffer.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/port_backends.h"
#include "platform/trace.h"

namespace platform {
namespace {

// DCD has no descriptor event: waits look at it this often.
constexpr int CARRIER_LOOK_MS = 250;

// B0 marks a rate outside the table, and set_line then leaves the speed alone. It must not reach
// cfsetospeed, where B0 means hang up.
speed_t speed_for(long bps) {
  switch (bps) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

class SerialPort : public Port {
 public:
  SerialPort(Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  void init() override { set_modem_lines(true); }
  void deinit() override { set_modem_lines(false); }

  void set_line(long bps) override {
    termios t{};
    if (tcgetattr(fd_.get(), &t) != 0) return;
    speed_t s = speed_for(bps);
    if (s != B0) {
      cfsetispeed(&t, s);
      cfsetospeed(&t, s);
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (tcsetattr(fd_.get(), TCSANOW, &t) != 0 && !line_failure_said_) {
      // Said once: the line is set again after every program.
      std::fprintf(stderr, "%s: %s: cannot set the line to %ld 8N1: %s\n", program_invocation_short_name, name_.c_str(),
                   bps, std::strerror(errno));
      line_failure_said_ = true;
    }
    if (trace_on()) trace_state("line " + std::to_string(bps) + " 8N1");
  }

  void send(uint8_t byte) override { write(&byte, 1); }

  void write(const uint8_t* data, size_t size) override {
    trace_out(data, size);
    size_t at = 0;
    while (at < size) {
      ssize_t w = ::write(fd_.get(), data + at, size - at);
      if (w > 0) {
        at += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_.get(), POLLOUT | POLLIN, 0};
        if (::poll(&p, 1, -1) > 0 && (p.revents & POLLIN)) pump();
        continue;
      }
      return;  // the device is gone
    }
  }

  uint8_t receive() override {
    while (true) {
      pump();
      if (!rx_.empty()) {
        uint8_t b = rx_.front();
        rx_.pop_front();
        return b;
      }
      if (gone_) return 0;
      trace_flush();
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return 0;
    }
  }

  bool byte_waiting() override {
    pump();
    return !rx_.empty();
  }

  bool carrier() override {
    bool c = carrier_now();
    // What the caller was told last; wait_beyond compares against it to notice a change between
    // two calls.
    reported_ = c;
    if (c != traced_carrier_) {
      traced_carrier_ = c;
      trace_state(c ? "carrier on" : "carrier off");
    }
    return c;
  }

  bool wait_input(int timeout_ms, int other_fd) override { return wait_beyond(0, timeout_ms, other_fd); }

  bool wait_new_input(int timeout_ms, int other_fd) override { return wait_beyond(rx_.size(), timeout_ms, other_fd); }

  // wait_input with the first `seen` bytes of rx_ already known.
  bool wait_beyond(size_t seen, int timeout_ms, int other_fd) {
    trace_flush();
    pump();
    bool before = reported_;  // a change since the caller looked ends the wait
    int64_t deadline = real_monotonic_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    while (true) {
      bool arrived = rx_.size() > seen || carrier() != before;
      int64_t left = arrived ? 0 : deadline - real_monotonic_ms();
      if (left < 0) left = 0;
      if (left > CARRIER_LOOK_MS) left = CARRIER_LOOK_MS;
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {other_fd, POLLIN, 0}};
      int got = ::poll(fds, other_fd >= 0 ? 2 : 1, static_cast<int>(left));
      if (got < 0 && errno != EINTR) return false;
      if (got > 0 && readable(fds[0].revents)) pump();
      if (got > 0 && other_fd >= 0 && readable(fds[1].revents)) return true;
      if (arrived || rx_.size() > seen || carrier() != before || real_monotonic_ms() >= deadline) return false;
    }
  }

  size_t read_some(uint8_t* buffer, size_t room) override {
    pump();
    return take_read_ahead(rx_, buffer, room);
  }

 private:
  void pump() {
    if (gone_) return;
    uint8_t buf[1024];
    while (true) {
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n > 0) {
        trace_in(buf, static_cast<size_t>(n));
        rx_.insert(rx_.end(), buf, buf + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EIO) return;  // a pseudo-terminal with no other side yet
      gone_ = n < 0;
      return;
    }
  }

  bool carrier_now() {
    int lines = 0;
    // A device without modem lines (a three-wire cable, a pseudo-terminal)
    // counts as always connected.
    if (ioctl(fd_.get(), TIOCMGET, &lines) != 0) return true;
    return (lines & TIOCM_CD) != 0;
  }

  void set_modem_lines(bool on) {
    int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bits);
    trace_snapshot(on ? 3 : 0, "host");
  }

  Fd fd_;
  std::string name_;
  std::deque<uint8_t> rx_;
  bool gone_ = false;
  bool traced_carrier_ = false;
  bool reported_ = false;
  bool line_failure_said_ = false;
};

}  // namespace

std::unique_ptr<Port> open_serial_port(const std::string& device, std::string& error) {
  std::string label = "serial:" + device;
  if (device.empty()) {
    error = label + ": no device named";
    return nullptr;
  }
  Fd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = label + ": " + strerror(errno);
    return nullptr;
  }
  termios t{};
  if (tcgetattr(fd.get(), &t) != 0) {
    error = label + ": " + strerror(errno);
    return nullptr;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd.get(), TCSANOW, &t) != 0) {
    error = label + ": " + strerror(errno);
    return nullptr;
  }
  return std::make_unique<SerialPort>(std::move(fd), label);
}

}  // namespace platform
