// The pseudo-terminal of a joined program and the relay to the port.
#include "platform/pty_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/hangup.h"
#include "platform/trace.h"

namespace platform {
namespace {

// Without a process descriptor to wait on, look for the exit this often.
constexpr int EXIT_LOOK_MS = 200;
// Bytes from the port held for a program that does not read.
constexpr size_t HOLD_LIMIT = 4096;
// Longest single wait (nothing depends on it; it only bounds a wait).
constexpr int LONG_WAIT_MS = 60000;
// While the port's input is not taken, the carrier is looked at this often.
constexpr int CARRIER_LOOK_MS = 250;

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The usual cooked mode; false (errno set) when it cannot be read or set.
bool sane_mode(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VERASE] = 0x08;  // callers' terminals send BS for Backspace
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VLNEXT] = 0x16;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Port to program: what the port has, up to HOLD_LIMIT held, and as much
// of what is held as the terminal takes now.
void pump_to_program(Port& port, int master, ByteHold& held) {
  uint8_t buf[4096];
  if (held.room() > 0) {
    size_t n = port.read_some(buf, held.room() < sizeof buf ? held.room() : sizeof buf);
    held.append(buf, n);
  }
  // Until it is full (would block) or gone (EIO).
  while (held.drain(master) == ByteHold::Io::moved) {
  }
}

// Program to port: all the terminal has now. False once no one has the
// terminal open any more (EIO). A read that does not fill the buffer took
// all there was, so the next would fail; with `to_the_end` the terminal is
// read until it says so (when the program has ended and nothing will
// wake the relay for the rest).
bool pump_to_port(int master, Port& port, bool to_the_end = false) {
  uint8_t buf[4096];
  while (true) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      port.write(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf && !to_the_end) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// One relay between a program's terminal and the port, until the program
// has ended.
class Relay {
 public:
  Relay(pid_t pid, PseudoTerminal& pty, Port& port, bool for_caller)
      : pid_(pid), pty_(pty), port_(port), for_caller_(for_caller) {}

  int run() {
    // The program owns the port as if it had opened the driver itself.
    port_.init();
    // Every wait of the loop below is the port's, or tells it otherwise.
    port_.trust_waits(true);
    // A program run for a caller who is gone already is hung up at once.
    had_carrier_ = for_caller_ || port_.carrier();
    watch_exit();
    watch_master(watched_);
    while (true) {
      // Port to program (bytes that arrived before the start come first),
      // then program to port: the terminal is read when the wait saw it
      // readable, and the program looked for when its descriptor said it
      // ended, so a keystroke costs no read that comes back empty.
      if (terminal_open_) pump_to_program(port_, pty_.master(), held_);
      if (terminal_open_ && master_ready_) {
        master_ready_ = false;
        if (!pump_to_port(pty_.master(), port_)) detach_terminal();
      }
      if ((exit_ready_ || !pidfd_) && ended()) break;  // what it wrote has just been passed on
      exit_ready_ = false;
      int64_t now = real_monotonic_ms();
      watch_carrier(now);
      send_due_signal(now);
      wait_for_work(now);
    }
    // The program has ended; pass on whatever is left in the terminal.
    if (terminal_open_) pump_to_port(pty_.master(), port_, true);
    port_.trust_waits(false);
    // Stragglers of its session go with it.
    if (!hangup_.started()) kill(-pid_, SIGHUP);
    port_.deinit();
    return status_;
  }

 private:
  // Without a process descriptor the wait looks for the exit now and then.
  void watch_exit() {
    ep_.reset(epoll_create1(EPOLL_CLOEXEC));
    pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    if (ep_ && pidfd_) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = pidfd_.get();
      epoll_ctl(ep_.get(), EPOLL_CTL_ADD, pidfd_.get(), &ev);
    }
  }

  void watch_master(uint32_t events) {
    if (!ep_ || pty_.master() < 0) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = pty_.master();
    if (epoll_ctl(ep_.get(), EPOLL_CTL_MOD, pty_.master(), &ev) != 0)
      epoll_ctl(ep_.get(), EPOLL_CTL_ADD, pty_.master(), &ev);
  }

  // The terminal is no longer read or written.
  void detach_terminal() {
    if (terminal_open_ && ep_) epoll_ctl(ep_.get(), EPOLL_CTL_DEL, pty_.master(), nullptr);
    terminal_open_ = false;
  }

  // True once the program has ended (or cannot be waited for).
  bool ended() {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = exit_status(st);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;
      return true;
    }
    return false;
  }

  // Carrier loss hangs the terminal up.
  void watch_carrier(int64_t now) {
    bool carrier = port_.carrier();
    if (had_carrier_ && !carrier && !hangup_.started()) {
      trace_note("carrier lost: hanging up the program");
      detach_terminal();
      held_.clear();
      hangup_.start(now);
    }
    had_carrier_ = carrier;
  }

  void send_due_signal(int64_t now) {
    int sig = hangup_.due(now);
    if (sig == 0) return;
    if (sig == SIGHUP) {
      pty_.close_master();  // the terminal's hang-up: SIGHUP to its session
      kill(-pid_, SIGHUP);
      return;
    }
    kill(-pid_, sig);
    kill(pid_, sig);
  }

  // Wait for the next thing to do.
  void wait_for_work(int64_t now) {
    uint32_t want = EPOLLIN | (held_.empty() ? 0u : EPOLLOUT);
    if (terminal_open_ && want != watched_) {
      watch_master(want);
      watched_ = want;
    }
    int64_t timeout = LONG_WAIT_MS;
    int64_t next_signal = hangup_.wait_ms(now);
    if (next_signal >= 0 && next_signal < timeout) timeout = next_signal;
    if (!pidfd_ && timeout > EXIT_LOOK_MS) timeout = EXIT_LOOK_MS;
    int other = ep_ ? ep_.get() : (terminal_open_ ? pty_.master() : -1);
    bool other_ready = false;
    if (held_.room() == 0 || !terminal_open_) {
      // The port's input is not taken now: wait on the program alone, and
      // look at the carrier now and then (the port reads its line again).
      port_.trust_waits(false);
      pollfd p{other, POLLIN, 0};
      if (timeout > CARRIER_LOOK_MS && !hangup_.started()) timeout = CARRIER_LOOK_MS;
      other_ready = ::poll(&p, other >= 0 ? 1 : 0, static_cast<int>(timeout)) > 0;
    } else {
      port_.trust_waits(true);
      other_ready = port_.wait_input(static_cast<int>(timeout), other);
    }
    if (other_ready) take_ready();
  }

  // What the wait found readable besides the port.
  void take_ready() {
    if (!ep_) {
      master_ready_ = true;
      return;
    }
    epoll_event events[4];
    int n;
    do n = epoll_wait(ep_.get(), events, 4, 0);
    while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
      if (pidfd_ && events[i].data.fd == pidfd_.get()) exit_ready_ = true;
      if (events[i].data.fd == pty_.master() && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        master_ready_ = true;
    }
  }

  pid_t pid_;
  PseudoTerminal& pty_;
  Port& port_;
  Fd ep_;
  Fd pidfd_;
  uint32_t watched_ = EPOLLIN;
  // Found readable by the last wait; at the start, not yet looked at.
  bool master_ready_ = true;
  bool exit_ready_ = true;
  ByteHold held_{HOLD_LIMIT};  // from the port, not yet taken by the terminal
  bool terminal_open_ = true;
  bool for_caller_;
  bool had_carrier_ = false;
  HangupSteps hangup_;
  int status_ = 0;
};

}  // namespace

void PseudoTerminal::close_slave() { slave_.reset(); }

void PseudoTerminal::close_master() { master_.reset(); }

bool PseudoTerminal::open(std::string& error) {
  master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128];
  if (!master_ || grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0 ||
      ptsname_r(master_.get(), name, sizeof name) != 0) {
    error = strerror(errno);
    close_master();
    return false;
  }
  slave_name_ = name;
  slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave_) {
    error = std::string(name) + ": " + strerror(errno);
    close_master();
    return false;
  }
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  // A terminal that cannot be set up is no terminal for a program: without
  // O_NONBLOCK, say, the relay would hang on its first read.
  const char* failed = nullptr;
  int flags = 0;
  if (!sane_mode(slave_.get()))
    failed = "cannot set its mode";
  else if (ioctl(master_.get(), TIOCSWINSZ, &ws) != 0)
    failed = "cannot set its size";
  else if ((flags = fcntl(master_.get(), F_GETFL)) < 0 || fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    failed = "cannot make it non-blocking";
  if (failed) {
    error = std::string(name) + ": " + failed + ": " + strerror(errno);
    close_slave();
    close_master();
    return false;
  }
  return true;
}

int relay_until_exit(pid_t pid, PseudoTerminal& pty, Port& port, bool for_caller) {
  return Relay(pid, pty, port, for_caller).run();
}

ByteHold::Io ByteHold::fill(int fd) {
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      held_.append(buf, static_cast<size_t>(n));
      return Io::moved;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::nothing : Io::ended;
  }
}

ByteHold::Io ByteHold::drain(int fd) {
  if (held_.empty()) return Io::nothing;
  while (true) {
    ssize_t n = ::write(fd, held_.data(), held_.size());
    if (n > 0) {
      held_.erase(0, static_cast<size_t>(n));
      return Io::moved;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? Io::ended : Io::nothing;
  }
}

}  // namespace platform
