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
#include "platform/hangup.h"
#include "platform/log_throttle.h"
#include "platform/pty_relay.h"
#include "tools/dosdoor/dosbox.h"
#include "tools/dosdoor/private_dir.h"
#include "tools/dosdoor/share_channel.h"
#include "tools/dosdoor/share_table.h"

namespace dosdoor {

namespace {

using platform::ByteHold;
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

namespace {

// What a run needs before DOSBox starts: its private directory with the
// two helpers, the loopback port DOSBox's COM1 dials, and the
// configuration. On failure the caller has been told why (`refused`).
struct Setup {
  PrivateDir dir;
  ShareChannel channel;
  Fd listener;
  uint16_t port = 0;
  std::string config;
  bool ready = false;
  int refused = 0;  // the exit status when not ready
};

void prepare(const Options& options, const std::string& files_dir, Setup& s) {
  std::string error;
  if (!s.dir.make(private_parent(options), error)) {
    log_line("cannot make a private directory: " + error);
    s.refused = refuse(SETUP_TEXT, EXIT_SETUP);
    return;
  }
  // Before anything else is opened: the sweeper keeps only what it needs.
  if (!s.dir.guard(error)) log_line(error + ": " + s.dir.path() + " outlives this run if it is killed");
  for (const char* name : {FOSSIL_PROGRAM, END_PROGRAM, SHARE_PROGRAM}) {
    std::error_code ec;
    std::filesystem::copy_file(files_dir + "/" + name, s.dir.path() + "/" + name, ec);
    if (ec) {
      log_line(files_dir + "/" + name + ": " + ec.message());
      s.refused = refuse(SETUP_TEXT, EXIT_SETUP);
      return;
    }
  }
  if (!s.channel.make(s.dir.path(), error)) {
    log_line("cannot make the file-sharing channel: " + error);
    s.refused = refuse(SETUP_TEXT, EXIT_SETUP);
    return;
  }
  s.listener = listen_loopback(s.port);
  if (!s.listener) {
    log_line(std::string("cannot listen on loopback: ") + strerror(errno));
    s.refused = refuse(SETUP_TEXT, EXIT_SETUP);
    return;
  }
  s.config = s.dir.path() + "/dosbox.conf";
  if (!write_whole(s.config, dosbox_config(options, s.port, s.dir.path()))) {
    s.listener.close();
    log_line("cannot write " + s.config);
    s.refused = refuse(SETUP_TEXT, EXIT_SETUP);
    return;
  }
  s.ready = true;
}

// The relay between the caller's terminal (standard input and output) and
// DOSBox's COM1, until DOSBox has ended. A hang-up (a signal, or the
// caller's side closing) ends DOSBox: SIGTERM, then SIGKILL KILL_GRACE_MS
// later; what DOSBox sends after it goes nowhere.
class DoorRelay {
 public:
  DoorRelay(pid_t pid, Fd& listener, uint16_t port, Signals& signals, ShareChannel& channel, ShareTable& table)
      : pid_(pid), listener_(listener), port_(port), signals_(signals), channel_(channel), table_(table) {}

  void run() {
    while (!ended()) {
      kill_when_due();
      if (!wait()) break;
      if (p_[0].revents && signals_.take_hangup()) hang_up("hung up");
      from_caller();
      to_caller();
      answer();
      with_line();
      share();
    }
    if (!exited_) {
      // The wait itself failed: make sure DOSBox goes with us.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }

  bool hung_up() const { return hung_up_; }
  int status() const { return status_; }
  // DOSBox's COM1 (once it dialled in) and what is still to go to the caller.
  Fd& line() { return line_; }
  ByteHold& for_caller() { return to_caller_; }

 private:
  // DOSBox's end first: it is what every other wait comes back to.
  bool ended() {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    exited_ = true;
    status_ = st;
    return true;
  }

  void kill_when_due() {
    if (int sig = ending_.due(now_ms())) kill(pid_, sig);
  }

  void hang_up(const char* why) {
    if (hung_up_) return;
    hung_up_ = true;
    input_open_ = false;
    to_caller_.clear();
    log_line(std::string(why) + ": ending DOSBox");
    ending_.start(now_ms());
    kill_when_due();  // SIGTERM now
  }

  // The signals always; each side while it has something to give or room
  // to take. False when the wait itself failed.
  bool wait() {
    n_ = 0;
    in_at_ = out_at_ = listen_at_ = line_at_ = share_at_ = -1;
    p_[n_++] = {signals_.fd(), POLLIN, 0};
    // Asked until DOSBox has ended: it stands still while it waits.
    watch(share_at_, channel_.fd(), POLLIN);
    if (input_open_ && to_door_.room() > 0) watch(in_at_, 0, POLLIN);
    if (!hung_up_ && !to_caller_.empty()) watch(out_at_, 1, POLLOUT);
    if (!line_ && listener_) watch(listen_at_, listener_.get(), POLLIN);
    if (line_) {
      short events = 0;
      if (line_open_ && to_caller_.room() > 0) events |= POLLIN;
      if (!to_door_.empty()) events |= POLLOUT;
      if (events) watch(line_at_, line_.get(), events);
    }
    int64_t timeout = ending_.wait_ms(now_ms());  // -1 (none) until the hang-up, and after SIGKILL
    return poll(p_, static_cast<nfds_t>(n_), static_cast<int>(timeout)) >= 0 || errno == EINTR;
  }

  void watch(int& at, int fd, short events) {
    at = n_;
    p_[n_++] = {fd, events, 0};
  }

  bool ready(int at) const { return at >= 0 && p_[at].revents; }

  void from_caller() {
    if (!ready(in_at_) || !input_open_) return;
    if (to_door_.fill(0) == ByteHold::Io::ended) hang_up("the caller's line closed");
  }

  void to_caller() {
    if (!ready(out_at_) || hung_up_) return;
    if (to_caller_.drain(1) == ByteHold::Io::ended) hang_up("the caller's line is gone");
  }

  // DOSBox dialling in: only its own connection is taken.
  void answer() {
    if (!ready(listen_at_)) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    Fd c(accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c) return;
    uint16_t peer_port = ntohs(peer.sin_port);
    if (!owns_connection(pid_, peer_port, port_)) {
      c.close();
      log_line("refused a connection from 127.0.0.1:" + std::to_string(peer_port) + " that is not DOSBox's");
      return;
    }
    line_ = std::move(c);
    line_open_ = true;
    int one = 1;
    setsockopt(line_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    listener_.close();
  }

  void share() {
    if (!ready(share_at_)) return;
    if (!channel_.serve(table_) && throttle_.admit("channel", now_ms() / 1000).write)
      log_line("the door's file sharing writes questions without reading the answers");
  }

  void with_line() {
    if (!ready(line_at_)) return;
    short revents = p_[line_at_].revents;
    if (line_open_ && (revents & (POLLIN | POLLHUP | POLLERR))) {
      if (to_caller_.fill(line_.get()) == ByteHold::Io::ended) line_open_ = false;  // DOSBox is on its way out
      if (hung_up_) to_caller_.clear();
    }
    if (!to_door_.empty() && (revents & POLLOUT) && to_door_.drain(line_.get()) == ByteHold::Io::ended)
      to_door_.clear();
    if (!line_open_ && hung_up_) to_door_.clear();
  }

  pid_t pid_;
  Fd& listener_;
  uint16_t port_;
  Signals& signals_;
  ShareChannel& channel_;
  ShareTable& table_;
  platform::LogThrottle throttle_;
  Fd line_;                 // DOSBox's COM1, once it has dialled in
  bool line_open_ = false;  // still to be read
  bool input_open_ = true;  // the caller's side
  bool hung_up_ = false;
  bool exited_ = false;
  int status_ = 0;
  platform::HangupSteps ending_{KILL_GRACE_MS, false};  // SIGTERM, then SIGKILL
  ByteHold to_door_{HOLD};
  ByteHold to_caller_{HOLD};
  pollfd p_[6]{};
  int n_ = 0;
  int in_at_ = -1, out_at_ = -1, listen_at_ = -1, line_at_ = -1, share_at_ = -1;
};

// What DOSBox sent before it ended is all in the socket now: it goes to
// the caller with what was still held.
void pass_on_the_rest(DoorRelay& relay) {
  Fd& line = relay.line();
  if (line) {
    char buf[16384];
    for (;;) {
      ssize_t got = read(line.get(), buf, sizeof buf);
      if (got > 0) {
        relay.for_caller().append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    line.close();
  }
  if (!write_caller(relay.for_caller().bytes(), FLUSH_MS))
    log_line("the caller's line did not take the door's last output");
}

// The exit status of a run whose DOSBox ended by itself, from what
// DOOREND noted.
int door_result(const Options& options, const std::string& dir, int dosbox_status) {
  DoorEnd end = door_end(dir);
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

}  // namespace

int run_door(const Options& options, const std::string& files_dir) {
  Setup setup;
  prepare(options, files_dir, setup);
  if (!setup.ready) return setup.refused;

  CallerSide caller;
  Signals signals;
  std::string program = dosbox_program();
  int start_errno = 0;
  pid_t pid = start_dosbox(program, setup.config, start_errno);
  if (pid < 0) {
    setup.listener.close();
    log_line("cannot run " + program + ": " + strerror(start_errno) +
             (start_errno == ENOENT ? " (install dosbox, or set CORVANE_DOSBOX to it)" : ""));
    return refuse(start_errno == ENOENT || start_errno == EACCES ? NO_DOSBOX_TEXT : SETUP_TEXT,
                  start_errno == ENOENT || start_errno == EACCES ? EXIT_NO_DOSBOX : EXIT_SETUP);
  }
  log_line("DOSBox " + std::to_string(pid) + " runs \"" + command_text(options) + "\" from " + setup.dir.path() +
           ", COM1 on 127.0.0.1:" + std::to_string(setup.port));

  // The door's shared files, held until DOSBox has ended.
  // A DOS name matched to a host name, or (a long host name DOS shows
  // shortened) to the file DOSBox has just opened.
  ShareTable table([&options, pid](const std::string& dos_name) {
    std::string host = host_path(options, dos_name);
    size_t last = dos_name.find_last_of('\\');
    if (!host.empty() || last == std::string::npos) return host;
    std::string dir = host_path(options, dos_name.substr(0, last + 1));
    return dir.empty() ? dir : open_file_named(pid, dir, dos_name.substr(last + 1));
  });
  DoorRelay relay(pid, setup.listener, setup.port, signals, setup.channel, table);
  relay.run();
  setup.listener.close();
  if (relay.hung_up()) {
    relay.line().close();
    log_line("DOSBox ended after the hang-up");
    return EXIT_HUNG_UP;
  }
  pass_on_the_rest(relay);
  return door_result(options, setup.dir.path(), relay.status());
}

}  // namespace dosdoor
