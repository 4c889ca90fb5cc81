// Starting programs. Without the port a program shares the console; with
// it, it runs on a pseudo-terminal in a session of its own, and the
// bytes are relayed between the port and the terminal until it ends.
#include "platform/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fd.h"
#include "platform/port.h"
#include "platform/pty_relay.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/trace.h"

extern char** environ;

namespace platform {
namespace {

std::string command_text(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Folds both ways of ending into one number: an exit code stays as it is, a death by signal
// becomes 128 plus the signal, so SIGTERM (15) gives 143.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// While a program runs the keys that make signals belong to it.
class IgnoreTerminalSignals {
 public:
  // On a shared console Ctrl-C reaches the host as well as the program, so the host ignores it
  // here and keeps the old handlers for the destructor to put back.
  IgnoreTerminalSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int_);
    sigaction(SIGQUIT, &ign, &old_quit_);
  }
  ~IgnoreTerminalSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }

 private:
  struct sigaction old_int_ {
  }, old_quit_{};
};

// The file a program's standard error is appended to, open while it runs;
// fd -1 (the console) when none is named or it cannot be opened.
struct ErrorLog {
  Fd fd;
  explicit ErrorLog(const std::string& path) {
    if (path.empty()) return;
    fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd)
      std::fprintf(stderr, "%s: %s (the program's standard error stays the console)\n", path.c_str(),
                   std::strerror(errno));
  }
};

class RealSpawner : public Spawner {
 public:
  int run_and_wait(const std::vector<std::string>& argv, bool join_port, const std::string& error_log, bool for_caller,
                   const DoorBox* box) override {
    start_error_.clear();
    if (argv.empty() || argv[0].empty()) {
      start_error_ = "no program named";
      return -1;
    }
    trace_note("run program: " + command_text(argv) + (join_port ? " (port joined)" : ""));
    ErrorLog log(error_log);
    screen().flush();
    terminal_suspend();
    int status;
    {
      IgnoreTerminalSignals quiet;
      status = join_port ? run_joined(argv, log.fd.get(), for_caller, box) : run_console(argv, log.fd.get(), box);
    }
    terminal_resume();
    screen().invalidate();
    trace_note("program ended: " + std::to_string(status));
    return status;
  }

 private:
  int spawn(pid_t& pid, const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions, bool new_session) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    int rc = posix_spawnp(&pid, args[0], actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      start_error_ = strerror(rc);
      trace_note("start failed: " + start_error_);
    }
    return rc;
  }

  // A program in a box: fork, and in the child its session, its terminal
  // (when named) as standard input and output, the error log as standard
  // error, the box, exec. What fails before the exec comes back through a
  // pipe the exec closes.
  int spawn_boxed(pid_t& pid, const std::vector<std::string>& argv, const std::string& terminal, int error_fd,
                  const DoorBox& box) {
    BoxStart start;
    std::string error;
    if (!start.prepare(box, terminal, error)) {
      start_error_ = error;
      trace_note("start failed: " + start_error_);
      return EPERM;
    }
    std::string program = find_in_path(argv[0]);
    if (program.empty()) {
      start_error_ = strerror(ENOENT);
      trace_note("start failed: " + start_error_);
      return ENOENT;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      start_error_ = strerror(errno);
      return errno;
    }
    Fd report_in(ends[0]), report_out(ends[1]);
    char** env = start.environment();
    pid = fork();
    if (pid < 0) {
      start_error_ = strerror(errno);
      return errno;
    }
    if (pid == 0) {
      struct Report {
        int error;
        char step[240];
      } report{};
      const char* step = "starting its session";
      auto fail = [&](int e) {
        report.error = e;
        std::strncpy(report.step, step, sizeof report.step - 1);
        ssize_t ignored = ::write(report_out.get(), &report, sizeof report);
        (void)ignored;
        _exit(127);
      };
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ, SIGXCPU})
        sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (setsid() < 0) fail(errno);
      if (!terminal.empty()) {
        step = "opening its terminal";
        // Opened in the new session, the terminal becomes its controlling one.
        Fd t(::open(terminal.c_str(), O_RDWR));
        if (!t) fail(errno);
        if (dup2(t.get(), STDIN_FILENO) < 0 || dup2(t.get(), STDOUT_FILENO) < 0) fail(errno);
        if (t.get() <= STDERR_FILENO) t.release();  // it is one of the standard three now
      }
      if (error_fd >= 0 && dup2(error_fd, STDERR_FILENO) < 0) fail(errno);
      if (int e = start.enter(step); e != 0) fail(e);
      step = "";  // the program itself cannot be run: the reason alone
      execve(program.c_str(), args.data(), env);
      fail(errno);
    }
    report_out.close();
    struct {
      int error;
      char step[240];
    } report{};
    ssize_t n;
    do {
      n = ::read(report_in.get(), &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof report)) {
      wait_for(pid);
      report.step[sizeof report.step - 1] = '\0';
      start_error_ = (report.step[0] ? std::string(report.step) + ": " : std::string()) + strerror(report.error);
      trace_note("start failed: " + start_error_);
      return report.error;
    }
    return 0;
  }

  // A program named without a slash is looked for in PATH.
  static std::string find_in_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(at, end - at);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      at = end + 1;
    }
    return "";
  }

  static int wait_for(pid_t pid) {
    int status = 0;
    // A signal handled by the host merely interrupts the wait, so it is taken up again.
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return -1;
    return exit_status(status);
  }

  // The descriptors could not be arranged for the child (rc: an errno).
  int actions_failed(int rc) {
    start_error_ = std::string("cannot arrange its descriptors: ") + strerror(rc);
    trace_note("start failed: " + start_error_);
    return rc;
  }

  int run_console(const std::vector<std::string>& argv, int error_fd, const DoorBox* box) {
    if (box) {
      pid_t pid;
      if (spawn_boxed(pid, argv, "", error_fd, *box) != 0) return -1;
      return wait_for(pid);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int rc = 0;
    if (error_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
    pid_t pid;
    rc = rc != 0 ? actions_failed(rc) : spawn(pid, argv, &actions, false);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    return wait_for(pid);
  }

  int run_joined(const std::vector<std::string>& argv, int error_fd, bool for_caller, const DoorBox* box) {
    PseudoTerminal pty;
    std::string error;
    if (!pty.open(error)) {
      start_error_ = "no pseudo-terminal: " + error;
      trace_note(start_error_);
      return -1;
    }
    if (box) {
      pid_t pid;
      int rc = spawn_boxed(pid, argv, pty.slave_name(), error_fd, *box);
      pty.close_slave();
      if (rc != 0) return -1;
      return relay_until_exit(pid, pty, port(), for_caller);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened in the new session, the terminal becomes its controlling one.
    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, pty.slave_name().c_str(), O_RDWR, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    if (rc == 0 && error_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, error_fd, STDERR_FILENO);
    pid_t pid;
    rc = rc != 0 ? actions_failed(rc) : spawn(pid, argv, &actions, true);
    posix_spawn_file_actions_destroy(&actions);
    pty.close_slave();
    if (rc != 0) return -1;
    return relay_until_exit(pid, pty, port(), for_caller);
  }
};

}  // namespace

// Made on first use and left alive until the process ends.
Spawner& real_spawner() {
  static RealSpawner* s = new RealSpawner;
  return *s;
}

namespace {

Spawner* current = nullptr;  // a stand-in put in place by use_spawner

}  // namespace

Spawner& spawner() { return current ? *current : real_spawner(); }
void use_spawner(Spawner* s) { current = s; }

}  // namespace platform
