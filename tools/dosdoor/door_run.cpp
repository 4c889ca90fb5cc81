// One DOS door run under DOSBox, relayed to the caller's terminal.
#include "tools/dosdoor/door_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/clock.h"
#include "platform/fd.h"
#include "tools/dosdoor/dosbox.h"
#include "tools/dosdoor/private_dir.h"

namespace dosdoor {

namespace {

using platform::Fd;

// Bytes held for a side that does not take them; its source waits meanwhile.
constexpr size_t HOLD = 64 * 1024;
// After DOSBox has ended, how long what it sent may take to reach the caller.
constexpr int FLUSH_MS = 10000;

int64_t now_ms() { return platform::real_monotonic_ms(); }

void log_line(const std::string& text) {
  std::string line = "dosdoor: " + text + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

// The caller's terminal in raw mode for the run (no echo, no line editing,
// no signals from ^C, no CR/LF changes), and standard input and output
// non-blocking; both put back as they were on the way out.
class CallerSide {
 public:
  CallerSide() {
    if (tcgetattr(0, &saved_) == 0) {
      termios t = saved_;
      cfmakeraw(&t);
      raw_ = tcsetattr(0, TCSANOW, &t) == 0;
      if (!raw_) log_line(std::string("cannot make the caller's terminal raw: ") + strerror(errno));
    }
    in_flags_ = set_flags(0, fcntl(0, F_GETFL), true);
    out_flags_ = set_flags(1, fcntl(1, F_GETFL), true);
  }
  ~CallerSide() {
    set_flags(0, in_flags_, false);
    set_flags(1, out_flags_, false);
    if (raw_ && tcsetattr(0, TCSANOW, &saved_) != 0)
      log_line(std::string("cannot put the caller's terminal back: ") + strerror(errno));
  }
  CallerSide(const CallerSide&) = delete;
  CallerSide& operator=(const CallerSide&) = delete;

 private:
  termios saved_{};
  bool raw_ = false;
  int in_flags_ = -1;
  int out_flags_ = -1;

  // The descriptor's `flags` with O_NONBLOCK added (or, to put them back,
  // as they were); a failure is said. The flags to put back, or -1.
  static int set_flags(int fd, int flags, bool nonblocking) {
    if (flags < 0) return -1;
    if (fcntl(fd, F_SETFL, nonblocking ? flags | O_NONBLOCK : flags) != 0) {
      log_line("cannot set the flags of descriptor " + std::to_string(fd) + ": " + strerror(errno));
      return -1;
    }
    return flags;
  }
};

// The signals that end a run, and SIGCHLD, read from a descriptor.
class Signals {
 public:
  Signals() {
    sigemptyset(&set_);
    for (int s : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&set_, s);
    sigprocmask(SIG_BLOCK, &set_, &old_);
    fd_.reset(signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
    signal(SIGPIPE, SIG_IGN);
  }
  ~Signals() {
    // A second hang-up signal that came meanwhile is taken here, so that
    // unblocking does not end the process before it reports its status.
    take_hangup();
    fd_.close();
    sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;
  int fd() const { return fd_.get(); }
  // True when a hang-up signal has come (SIGCHLD only wakes).
  bool take_hangup() {
    bool hangup = false;
    if (!fd_) return false;
    signalfd_siginfo info{};
    while (read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo != SIGCHLD) hangup = true;
    }
    return hangup;
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
  Fd fd_;
};

// Where the run's private directory is made: the node's directory, else
// $TMPDIR (default /tmp).
std::string private_parent(const Options& options) {
  if (!options.node_dir.empty()) return options.node_dir;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

bool write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

// Writes all of `bytes` to the non-blocking standard output within
// `wait_ms`; false when the terminal is gone or stays full.
bool write_caller(const std::string& bytes, int wait_ms) {
  int64_t deadline = now_ms() + wait_ms;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{1, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

Fd listen_loopback(uint16_t& port) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.get(), 4) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int err = errno;
    fd.close();
    errno = err;
    return fd;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// How the door ended, as DOOREND noted it.
struct DoorEnd {
  bool noted = false;  // DOOREND ran
  bool ran = false;    // the door ran (the last program before DOOREND was not the resident driver)
  int code = 0;        // its exit code
};

DoorEnd door_end(const std::string& dir) {
  std::ifstream f(dir + "/" + END_FILE, std::ios::binary);
  char bytes[2];
  DoorEnd end;
  if (!f.read(bytes, 2)) return end;
  end.noted = true;
  end.code = static_cast<unsigned char>(bytes[0]);
  end.ran = bytes[1] != 3;  // 3: it stayed resident, as only the FOSSIL driver does here
  return end;
}

std::string command_text(const Options& o) {
  std::string s;
  for (const std::string& w : o.command) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace

int refuse(const char* caller_text, int status) {
  CallerSide caller;
  Signals signals;
  if (!write_caller(caller_text, 2000)) return status;
  // A moment to read it, unless a key or the hang-up comes first.
  int64_t until = now_ms() + MESSAGE_PAUSE_MS;
  for (;;) {
    int64_t left = until - now_ms();
    if (left <= 0) break;
    pollfd p[2] = {{0, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left)) <= 0) continue;
    if (p[0].revents) break;                           // a key, or the line gone
    if (p[1].revents && signals.take_hangup()) break;  // SIGCHLD alone: go on
  }
  return status;
}

int run_door(const Options& options, const std::string& files_dir) {
  PrivateDir dir;
  std::string error;
  if (!dir.make(private_parent(options), error)) {
    log_line("cannot make a private directory: " + error);
    return refuse(SETUP_TEXT, EXIT_SETUP);
  }
  // Before anything else is opened: the sweeper keeps only what it needs.
  if (!dir.guard(error)) log_line(error + ": " + dir.path() + " outlives this run if it is killed");
  for (const char* name : {FOSSIL_PROGRAM, END_PROGRAM}) {
    std::error_code ec;
    std::filesystem::copy_file(files_dir + "/" + name, dir.path() + "/" + name, ec);
    if (ec) {
      log_line(files_dir + "/" + name + ": " + ec.message());
      return refuse(SETUP_TEXT, EXIT_SETUP);
    }
  }
  uint16_t port = 0;
  Fd listener = listen_loopback(port);
  if (!listener) {
    log_line(std::string("cannot listen on loopback: ") + strerror(errno));
    return refuse(SETUP_TEXT, EXIT_SETUP);
  }
  std::string config = dir.path() + "/dosbox.conf";
  if (!write_whole(config, dosbox_config(options, port, dir.path()))) {
    listener.close();
    log_line("cannot write " + config);
    return refuse(SETUP_TEXT, EXIT_SETUP);
  }

  CallerSide caller;
  Signals signals;
  std::string program = dosbox_program();
  int start_errno = 0;
  pid_t pid = start_dosbox(program, config, start_errno);
  if (pid < 0) {
    listener.close();
    log_line("cannot run " + program + ": " + strerror(start_errno) +
             (start_errno == ENOENT ? " (install dosbox, or set CORVANE_DOSBOX to it)" : ""));
    return refuse(start_errno == ENOENT || start_errno == EACCES ? NO_DOSBOX_TEXT : SETUP_TEXT,
                  start_errno == ENOENT || start_errno == EACCES ? EXIT_NO_DOSBOX : EXIT_SETUP);
  }
  log_line("DOSBox " + std::to_string(pid) + " runs \"" + command_text(options) + "\" from " + dir.path() +
           ", COM1 on 127.0.0.1:" + std::to_string(port));

  Fd line;                 // DOSBox's COM1, once it has dialled in
  bool line_open = false;  // still to be read
  bool input_open = true;  // the caller's side
  bool hung_up = false;
  bool exited = false;
  int dosbox_status = 0;
  int kill_stage = 0;  // 1: SIGTERM sent, 2: SIGKILL sent
  int64_t next_kill = 0;
  std::string to_door, to_caller;
  char buf[16384];

  auto hang_up = [&](const char* why) {
    if (hung_up) return;
    hung_up = true;
    input_open = false;
    to_caller.clear();
    log_line(std::string(why) + ": ending DOSBox");
    kill(pid, SIGTERM);
    kill_stage = 1;
    next_kill = now_ms() + KILL_GRACE_MS;
  };

  while (!exited) {
    // DOSBox's end first: it is what every other wait comes back to.
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      exited = true;
      dosbox_status = st;
      break;
    }
    if (hung_up && kill_stage == 1 && now_ms() >= next_kill) {
      kill(pid, SIGKILL);
      kill_stage = 2;
    }

    pollfd p[5];
    int n = 0;
    p[n++] = {signals.fd(), POLLIN, 0};
    int in_at = -1, out_at = -1, listen_at = -1, line_at = -1;
    if (input_open && to_door.size() < HOLD) {
      in_at = n;
      p[n++] = {0, POLLIN, 0};
    }
    if (!hung_up && !to_caller.empty()) {
      out_at = n;
      p[n++] = {1, POLLOUT, 0};
    }
    if (!line && listener) {
      listen_at = n;
      p[n++] = {listener.get(), POLLIN, 0};
    }
    if (line) {
      short events = 0;
      if (line_open && to_caller.size() < HOLD) events |= POLLIN;
      if (!to_door.empty()) events |= POLLOUT;
      if (events) {
        line_at = n;
        p[n++] = {line.get(), events, 0};
      }
    }
    int timeout = -1;
    if (kill_stage == 1) timeout = static_cast<int>(std::max<int64_t>(0, next_kill - now_ms()));
    if (poll(p, static_cast<nfds_t>(n), timeout) < 0 && errno != EINTR) break;

    if (p[0].revents && signals.take_hangup()) hang_up("hung up");

    if (in_at >= 0 && p[in_at].revents && input_open) {
      ssize_t got = read(0, buf, sizeof buf);
      if (got > 0) {
        to_door.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        hang_up("the caller's line closed");
      }
    }
    if (out_at >= 0 && p[out_at].revents && !hung_up) {
      ssize_t put = write(1, to_caller.data(), to_caller.size());
      if (put > 0) {
        to_caller.erase(0, static_cast<size_t>(put));
      } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        hang_up("the caller's line is gone");
      }
    }
    if (listen_at >= 0 && p[listen_at].revents) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      Fd c(accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (c) {
        uint16_t peer_port = ntohs(peer.sin_port);
        if (owns_connection(pid, peer_port, port)) {
          line = std::move(c);
          line_open = true;
          int one = 1;
          setsockopt(line.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          listener.close();
        } else {
          c.close();
          log_line("refused a connection from 127.0.0.1:" + std::to_string(peer_port) + " that is not DOSBox's");
        }
      }
    }
    if (line_at >= 0 && p[line_at].revents) {
      if (line_open && (p[line_at].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t got = read(line.get(), buf, sizeof buf);
        if (got > 0) {
          if (!hung_up) to_caller.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          line_open = false;  // DOSBox is on its way out
        }
      }
      if (!to_door.empty() && (p[line_at].revents & POLLOUT)) {
        ssize_t put = send(line.get(), to_door.data(), to_door.size(), MSG_NOSIGNAL);
        if (put > 0) {
          to_door.erase(0, static_cast<size_t>(put));
        } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          to_door.clear();
        }
      }
      if (!line_open && hung_up) to_door.clear();
    }
  }
  if (!exited) {
    // The wait itself failed: make sure DOSBox goes with us.
    kill(pid, SIGKILL);
    waitpid(pid, &dosbox_status, 0);
  }
  listener.close();

  if (hung_up) {
    line.close();
    log_line("DOSBox ended after the hang-up");
    return EXIT_HUNG_UP;
  }
  // What DOSBox sent before it ended is all in the socket now.
  if (line) {
    for (;;) {
      ssize_t got = read(line.get(), buf, sizeof buf);
      if (got > 0) {
        to_caller.append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    line.close();
  }
  if (!write_caller(to_caller, FLUSH_MS)) log_line("the caller's line did not take the door's last output");
  DoorEnd end = door_end(dir.path());
  if (!end.noted) {
    log_line("DOSBox ended (" +
             std::string(WIFSIGNALED(dosbox_status) ? "signal " + std::to_string(WTERMSIG(dosbox_status))
                                                    : "status " + std::to_string(WEXITSTATUS(dosbox_status))) +
             ") before the door did");
    return refuse(NO_END_TEXT, EXIT_NO_END);
  }
  if (!end.ran) {
    log_line("the DOS command \"" + command_text(options) + "\" did not run: is its program on a mounted drive?");
    return refuse(SETUP_TEXT, EXIT_SETUP);
  }
  log_line("the door ended with exit code " + std::to_string(end.code));
  return end.code;
}

}  // namespace dosdoor
