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

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// While a program runs the keys that make signals belong to it.
class IgnoreTerminalSignals {
 public:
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
  int run_and_wait(const std::vector<std::string>& argv, bool join_port, const std::string& error_log,
                   bool for_caller) override {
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
      status = join_port ? run_joined(argv, log.fd.get(), for_caller) : run_console(argv, log.fd.get());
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

  static int wait_for(pid_t pid) {
    int status = 0;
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

  int run_console(const std::vector<std::string>& argv, int error_fd) {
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

  int run_joined(const std::vector<std::string>& argv, int error_fd, bool for_caller) {
    PseudoTerminal pty;
    std::string error;
    if (!pty.open(error)) {
      start_error_ = "no pseudo-terminal: " + error;
      trace_note(start_error_);
      return -1;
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

Spawner& real_spawner() {
  static RealSpawner* s = new RealSpawner;
  return *s;
}

}  // namespace platform
