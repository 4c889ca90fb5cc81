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
#include "platform/trace.h"

namespace platform {
namespace {

// Without a process descriptor to wait on, look for the exit this often.
constexpr int EXIT_LOOK_MS = 200;
// Bytes from the port held for a program that does not read.
constexpr size_t HOLD_LIMIT = 4096;
// Longest single wait (nothing depends on it; it only bounds a wait).
constexpr int LONG_WAIT_MS = 60000;

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void sane_mode(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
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
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
  close_slave();
  close_master();
}

void PseudoTerminal::close_slave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void PseudoTerminal::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PseudoTerminal::open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    error = strerror(errno);
    close_master();
    return false;
  }
  slave_name_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = std::string(name) + ": " + strerror(errno);
    close_master();
    return false;
  }
  sane_mode(slave_);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(master_, TIOCSWINSZ, &ws);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

int relay_until_exit(pid_t pid, PseudoTerminal& pty, Port& port, bool for_caller) {
  // The program owns the port as if it had opened the driver itself.
  port.init();
  int ep = epoll_create1(EPOLL_CLOEXEC);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ep >= 0 && pidfd >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pidfd;
    epoll_ctl(ep, EPOLL_CTL_ADD, pidfd, &ev);
  }
  auto watch_master = [&](uint32_t events) {
    if (ep < 0 || pty.master() < 0) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = pty.master();
    if (epoll_ctl(ep, EPOLL_CTL_MOD, pty.master(), &ev) != 0) epoll_ctl(ep, EPOLL_CTL_ADD, pty.master(), &ev);
  };
  uint32_t watched = EPOLLIN;
  watch_master(watched);

  std::string held;  // from the port, not yet taken by the terminal
  bool terminal_open = true;
  bool exited = false;
  int status = 0;
  // A program run for a caller who is gone already is hung up at once.
  bool had_carrier = for_caller || port.carrier();
  int hangup_stage = 0;  // 1: SIGHUP sent, 2: SIGTERM sent, 3: SIGKILL sent
  int64_t next_signal_at = 0;
  uint8_t buf[4096];

  while (true) {
    // Port to program: bytes that arrived before the start come first.
    if (terminal_open && held.size() < HOLD_LIMIT) {
      size_t n = port.read_some(buf, HOLD_LIMIT - held.size() < sizeof buf ? HOLD_LIMIT - held.size() : sizeof buf);
      held.append(reinterpret_cast<char*>(buf), n);
    }
    while (terminal_open && !held.empty()) {
      ssize_t w = ::write(pty.master(), held.data(), held.size());
      if (w > 0) {
        held.erase(0, static_cast<size_t>(w));
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      break;  // full (EAGAIN) or gone (EIO)
    }
    // Program to port.
    while (terminal_open) {
      ssize_t n = ::read(pty.master(), buf, sizeof buf);
      if (n > 0) {
        port.write(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // EIO: no one has the terminal open any more.
      terminal_open = false;
      if (ep >= 0) epoll_ctl(ep, EPOLL_CTL_DEL, pty.master(), nullptr);
    }
    if (!exited) {
      int st = 0;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        exited = true;
        status = exit_status(st);
      } else if (r < 0 && errno != EINTR) {
        exited = true;
        status = -1;
      }
    }
    if (exited) break;  // what it wrote has just been passed on

    // Carrier loss hangs the terminal up.
    bool carrier = port.carrier();
    if (had_carrier && !carrier && hangup_stage == 0) {
      trace_note("carrier lost: hanging up the program");
      if (terminal_open && ep >= 0) epoll_ctl(ep, EPOLL_CTL_DEL, pty.master(), nullptr);
      terminal_open = false;
      held.clear();
      pty.close_master();  // the terminal's hang-up: SIGHUP to its session
      kill(-pid, SIGHUP);
      hangup_stage = 1;
      next_signal_at = real_monotonic_ms() + HANGUP_GRACE_MS;
    }
    had_carrier = carrier;
    if (hangup_stage > 0 && hangup_stage < 3 && real_monotonic_ms() >= next_signal_at) {
      kill(-pid, hangup_stage == 1 ? SIGTERM : SIGKILL);
      kill(pid, hangup_stage == 1 ? SIGTERM : SIGKILL);
      ++hangup_stage;
      next_signal_at = real_monotonic_ms() + HANGUP_GRACE_MS;
    }

    // Wait for the next thing to do.
    uint32_t want = EPOLLIN | (held.empty() ? 0u : EPOLLOUT);
    if (terminal_open && want != watched) {
      watch_master(want);
      watched = want;
    }
    int timeout = LONG_WAIT_MS;
    if (hangup_stage > 0 && hangup_stage < 3) timeout = static_cast<int>(next_signal_at - real_monotonic_ms());
    if (pidfd < 0 && timeout > EXIT_LOOK_MS) timeout = EXIT_LOOK_MS;
    if (timeout < 0) timeout = 0;
    int other = ep >= 0 ? ep : (terminal_open ? pty.master() : -1);
    if (held.size() >= HOLD_LIMIT || !terminal_open) {
      // The port's input is not taken now: wait on the program alone, and
      // look at the carrier now and then.
      pollfd p{other, POLLIN, 0};
      if (timeout > 250 && hangup_stage == 0) timeout = 250;
      ::poll(&p, other >= 0 ? 1 : 0, timeout);
    } else {
      port.wait_input(timeout, other);
    }
  }

  // The program has ended; pass on whatever is left in the terminal.
  if (terminal_open) {
    while (true) {
      ssize_t n = ::read(pty.master(), buf, sizeof buf);
      if (n > 0) {
        port.write(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  // Stragglers of its session go with it.
  if (hangup_stage == 0) kill(-pid, SIGHUP);
  if (pidfd >= 0) ::close(pidfd);
  if (ep >= 0) ::close(ep);
  port.deinit();
  return status;
}

}  // namespace platform
