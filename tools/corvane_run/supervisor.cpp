/*
 * Starts each part as a child process, then runs one poll loop that gathers log output, signals,
 * Enter keys and deaths, and starts parts again when they are due. A part is down while its pid is
 * -1; start_at and waiting_enter then say whether the clock or a key may bring it back. ended sets
 * them, start clears them, and begin_stop clears them for all parts so that nothing returns during
 * a stop. From then on stop_step moves stage_ from 0 to 3, and the loop ends at stage 3 once no
 * orphan is left.
 */
#include "tools/corvane_run/supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/write_all.h"

namespace corvane_run {
namespace {

// If nothing obeys, a stop takes about 15 + 5 + 5 s and 2 s more for orphans, 27 s together.
// Whatever stops corvane-run should wait longer than that before it kills it.
constexpr int64_t KERNEL_STOP_MS = 15000;  // the kernel gives its tasks 5 s, its callers' last words a moment
constexpr int64_t HANG_UP_MS = 5000;       // for the nodes to hang their doors up once the cables are down
constexpr int64_t NODE_STOP_MS = 5000;
constexpr int64_t ORPHAN_KILL_MS = 2000;
constexpr int64_t LOOK_AGAIN_MS = 200;

int64_t now_ms() { return platform::real_monotonic_ms(); }

void write_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  platform::write_all(fd, line.data(), line.size());
}

// The processes whose parent is this one.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* d = readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + d->d_name + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The process name stands in parentheses and may itself hold blanks or a ), so the fields are
    // counted from the last ). The state and the parent's id follow it.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    // A zombie has already ended and only waits for waitpid in run, so signalling it would be
    // pointless.
    if (parent == self && state != "Z") found.push_back(static_cast<pid_t>(std::atol(d->d_name)));
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "stopped";
}

void Supervisor::say(const std::string& text) { write_line(STDERR_FILENO, "corvane-run: " + text); }

// Call it before run: a part added later has start_at at -1 and is not waiting for Enter, so
// nothing would start it. The write end of the pipe stays open here too, so the read end sees no
// end of file between two runs of the part.
void Supervisor::add(PartPlan plan) {
  Part p;
  p.plan = std::move(plan);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) == 0) {
    p.log_read.reset(fds[0]);
    p.log_write.reset(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  if (!p.plan.log_file.empty()) {
    p.log_file.reset(open(p.plan.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    // Made before by others, perhaps readable by all: it names callers.
    if (p.log_file) fchmod(p.log_file.get(), 0600);
  }
  parts_.push_back(std::move(p));
}

void Supervisor::signal_kernel(int sig) {
  for (Part& p : parts_)
    if (p.plan.kernel && p.pid > 0) kill(p.pid, sig);
}

void Supervisor::log_line(Part& p, const std::string& line) {
  write_line(STDERR_FILENO, p.plan.name + ": " + line);
  if (p.log_file) write_line(p.log_file.get(), line);
}

// Empties the pipe without blocking, since its read end is O_NONBLOCK. An unfinished line stays in
// pending until the rest arrives, even across calls.
void Supervisor::read_log(Part& p) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(p.log_read.get(), buf, sizeof buf);
    if (n <= 0) break;
    p.pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = p.pending.find('\n')) != std::string::npos;) {
      std::string line = p.pending.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      p.pending.erase(0, nl + 1);
      log_line(p, line);
    }
    // A part that writes no newline must not make pending grow without limit, so an overlong piece
    // is logged as a line of its own.
    if (p.pending.size() > 8192) {
      log_line(p, p.pending);
      p.pending.clear();
    }
  }
}

void Supervisor::start(Part& p) {
  p.start_at = -1;
  p.waiting_enter = false;
  platform::Fd screen;
  if (!p.plan.screen.empty()) {
    if (!p.terminal && p.plan.screen.rfind("/dev/", 0) == 0) {
      // The window is opened once and kept across restarts, so saved holds its settings from
      // before the node first ran, not those a crashed node left behind.
      p.terminal.reset(open(p.plan.screen.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      if (p.terminal && isatty(p.terminal.get()) && tcgetattr(p.terminal.get(), &p.saved) == 0) p.have_saved = true;
    }
    if (!p.terminal) screen.reset(open(p.plan.screen.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  }
  pid_t pid = fork();
  if (pid < 0) {
    say("cannot start " + p.plan.name + ": " + std::strerror(errno));
    // A failed fork counts as an ended run, so it is tried again after the backoff and not at
    // once.
    p.start_at = now_ms() + p.backoff.ended(now_ms());
    return;
  }
  if (pid == 0) {
    // run blocks signals for its signalfd, and both the blocked mask and ignored signals survive
    // execve. Without this reset the part would not be reached by SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) signal(s, SIG_DFL);
    // A session of its own makes the part the leader of a process group numbered like its pid,
    // which is what lets kill(-pid) elsewhere reach its descendants in that group.
    setsid();
    platform::Fd null(open("/dev/null", O_RDWR));
    int in = p.plan.stdin_fd >= 0 ? p.plan.stdin_fd : null.get();
    int out = p.plan.kernel ? p.log_write.get() : null.get();
    if (p.terminal) in = out = p.terminal.get();
    if (screen) out = screen.get();
    // Out of the way of the descriptors the part is given, then in place.
    platform::Fd moved_in(fcntl(in, F_DUPFD, 100)), moved_out(fcntl(out, F_DUPFD, 100));
    platform::Fd moved_err(fcntl(p.log_write.get(), F_DUPFD, 100));
    std::vector<std::pair<platform::Fd, int>> pass;
    // Copies are made of all sources before any dup2. With 3 handed on as 4 and 4 as 3, a direct
    // dup2 would overwrite 4 before it was copied. The part's numbers must stay below 100, or they
    // could collide with these copies.
    for (auto [ours, theirs] : p.plan.pass) pass.emplace_back(platform::Fd(fcntl(ours, F_DUPFD, 100)), theirs);
    dup2(moved_in.get(), 0);
    dup2(moved_out.get(), 1);
    dup2(moved_err.get(), 2);
    for (const auto& [ours, theirs] : pass) dup2(ours.get(), theirs);
    for (platform::Fd* fd : {&moved_in, &moved_out, &moved_err, &null}) fd->close();
    // F_DUPFD copies are not close-on-exec, and execve runs no destructors, so the part would
    // inherit any copy left open here.
    pass.clear();
    if (!p.plan.cwd.empty() && chdir(p.plan.cwd.c_str()) != 0) {
      dprintf(2, "cannot enter %s: %s\n", p.plan.cwd.c_str(), std::strerror(errno));
      _exit(127);
    }
    std::vector<char*> argv, env;
    for (std::string& a : p.plan.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : p.plan.env) env.push_back(e.data());
    env.push_back(nullptr);
    // execve searches no PATH, so argv[0] must be a usable path, and env is the part's whole
    // environment. It returns only on failure; the part then ends with status 127 and is treated
    // like any other failed run.
    execve(argv[0], argv.data(), env.data());
    dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  p.pid = pid;
  p.backoff.started(now_ms());
  say("started " + p.plan.name + " (process " + std::to_string(pid) + ")");
}

// Decides what follows a death: nothing during a stop, a full stop if the kernel exited with 0,
// otherwise a restart by clock, by Enter or by either. pid is cleared first, since the other
// methods take it as the sign of a running part.
void Supervisor::ended(Part& p, int status) {
  pid_t was = p.pid;
  p.pid = -1;
  // What it left in its own session (its tasks, say) goes with it.
  kill(-was, SIGTERM);
  // TCSAFLUSH also throws away unread input, so an Enter typed at the dead node does not start it
  // again at once.
  if (p.terminal && p.have_saved) tcsetattr(p.terminal.get(), TCSAFLUSH, &p.saved);
  std::string how = how_it_ended(status);
  if (stopping_) {
    say(p.plan.name + " stopped (" + how + ")");
    return;
  }
  if (p.plan.kernel && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    begin_stop("the kernel ended by itself (" + how + ")");
    return;
  }
  int64_t delay = p.backoff.ended(now_ms());
  std::string seconds = std::to_string(delay / 1000) + " s";
  if (p.terminal) {
    // Status 0 in a window counts as wanted, so start_at stays -1 and only Enter brings the node
    // back. Without a window there is nobody to ask, and the node restarts after its delay.
    bool asked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::string text = "\033[0m\033[H\033[2JNode " + std::to_string(p.plan.node) + " has ended (" + how + ").";
    if (asked) {
      text += " Press Enter to start it again.\r\n";
      say(p.plan.name + " ended (" + how + "); Enter in its window starts it again");
    } else {
      text += " It starts again in " + seconds + "; Enter starts it now.\r\n";
      p.start_at = now_ms() + delay;
      say(p.plan.name + " ended (" + how + "); starting it again in " + seconds);
    }
    platform::write_all(p.terminal.get(), text.data(), text.size());
    p.waiting_enter = true;
    return;
  }
  p.start_at = now_ms() + delay;
  say(p.plan.name + " ended (" + how + "); starting it again in " + seconds);
}

void Supervisor::read_terminal(Part& p) {
  char buf[256];
  ssize_t n = read(p.terminal.get(), buf, sizeof buf);
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    say(p.plan.name + "'s window has gone");
    // This takes the lost window out of poll, which would otherwise keep returning at once. A
    // start_at set by ended still counts; a node that exited with 0 has none and stays down.
    p.waiting_enter = false;
    return;
  }
  if (std::memchr(buf, '\n', static_cast<size_t>(n)) || std::memchr(buf, '\r', static_cast<size_t>(n))) start(p);
}

// A missing or empty state file counts as idle, so such a node does not hold up the stop.
bool Supervisor::nodes_idle() const {
  for (const Part& p : parts_) {
    if (p.plan.kernel || p.pid < 0 || p.plan.state_file.empty()) continue;
    std::ifstream in(p.plan.state_file);
    std::string state;
    if (in >> state && state != "state=idle") return false;
  }
  return true;
}

void Supervisor::begin_stop(const std::string& why) {
  // A second SIGTERM or SIGINT changes nothing; in particular it does not push the deadline back.
  if (stopping_) return;
  stopping_ = true;
  say("stopping (" + why + ")");
  for (Part& p : parts_) {
    p.start_at = -1;
    p.waiting_enter = false;
  }
  stage_ = 0;
  stage_killed_ = false;
  stage_deadline_ = now_ms() + KERNEL_STOP_MS;
  signal_kernel(SIGTERM);
}

// Called on each pass of the loop. The stages are separate ifs, so one call can pass through
// several: with no kernel running and the nodes idle, it goes from 0 to 2 and sends SIGTERM
// straight away.
void Supervisor::stop_step(int64_t now) {
  auto running = [&](bool kernel) {
    for (const Part& p : parts_)
      if (p.plan.kernel == kernel && p.pid > 0) return true;
    return false;
  };
  if (stage_ == 0) {
    if (!running(true)) {
      stage_ = 1;
      stage_deadline_ = now + HANG_UP_MS;
    } else if (now >= stage_deadline_ && !stage_killed_) {
      say("the kernel did not stop: killing it");
      signal_kernel(SIGKILL);
      stage_killed_ = true;
    }
  }
  if (stage_ == 1 && (nodes_idle() || now >= stage_deadline_)) {
    stage_ = 2;
    stage_killed_ = false;
    stage_deadline_ = now + NODE_STOP_MS;
    for (Part& p : parts_)
      if (!p.plan.kernel && p.pid > 0) kill(p.pid, SIGTERM);
  }
  if (stage_ == 2) {
    if (!running(false)) {
      stage_ = 3;
    } else if (now >= stage_deadline_ && !stage_killed_) {
      for (Part& p : parts_) {
        if (p.plan.kernel || p.pid <= 0) continue;
        say(p.plan.name + " did not stop: killing it");
        // The group first, for what the node started, then the node itself in case it has not
        // reached setsid yet.
        kill(-p.pid, SIGKILL);
        kill(p.pid, SIGKILL);
      }
      stage_killed_ = true;
    }
  }
}

// Treats each live child that is not a part as left behind, so a helper process forked elsewhere
// in corvane-run would be killed too. An orphan first seen at 10000 ms gets SIGTERM then and
// SIGKILL from 12000 ms on. The list is rebuilt each time, which drops those that have gone.
void Supervisor::sweep_orphans(int64_t now) {
  std::vector<pid_t> found = children();
  std::vector<std::pair<pid_t, int64_t>> kept;
  for (pid_t pid : found) {
    bool part = false;
    for (const Part& p : parts_) part = part || p.pid == pid;
    if (part) continue;
    auto it = std::find_if(orphans_.begin(), orphans_.end(), [&](auto& o) { return o.first == pid; });
    if (it == orphans_.end()) {
      kill(-pid, SIGTERM);
      kill(pid, SIGTERM);
      kept.push_back({pid, now + ORPHAN_KILL_MS});
    } else if (now >= it->second) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      // INT64_MAX marks an orphan that has had its SIGKILL: its time never comes again, and it
      // stays listed until it disappears, which holds up the end of run.
      kept.push_back({pid, INT64_MAX});
    } else {
      kept.push_back(*it);
    }
  }
  orphans_ = std::move(kept);
}

int Supervisor::run() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  // A signalfd delivers only blocked signals, and blocking before the first fork means that no
  // early SIGCHLD is lost.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  platform::Fd signals(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals) {
    say(std::string("signalfd: ") + std::strerror(errno));
    return 1;
  }
  for (Part& p : parts_) start(p);
  for (;;) {
    int64_t now = now_ms();
    for (Part& p : parts_)
      if (!stopping_ && p.pid < 0 && p.start_at >= 0 && now >= p.start_at) start(p);
    if (stopping_) stop_step(now);
    sweep_orphans(now);
    if (stopping_ && stage_ >= 3 && orphans_.empty()) break;

    // The longest sleep is a minute, which also limits how long a newly adopted orphan goes
    // unnoticed when nothing else wakes the loop.
    int64_t next = now + 60000;
    for (const Part& p : parts_)
      if (!stopping_ && p.pid < 0 && p.start_at >= 0) next = std::min(next, p.start_at);
    // Stage 1 waits for a state file to change, which does not wake poll, so it has to look again
    // every 200 ms.
    if (stopping_) next = std::min(next, stage_ == 1 ? now + LOOK_AGAIN_MS : stage_deadline_);
    for (auto& o : orphans_) next = std::min(next, o.second == INT64_MAX ? now + LOOK_AGAIN_MS : o.second);

    std::vector<pollfd> fds{{signals.get(), POLLIN, 0}};
    // Runs parallel to fds: the null entry stands for the signalfd at index 0, logs follow, and
    // windows begin at terminals_from.
    std::vector<Part*> owners{nullptr};
    for (Part& p : parts_) {
      if (p.log_read) {
        fds.push_back({p.log_read.get(), POLLIN, 0});
        owners.push_back(&p);
      }
    }
    size_t terminals_from = fds.size();
    for (Part& p : parts_) {
      if (p.waiting_enter && p.terminal && !stopping_) {
        fds.push_back({p.terminal.get(), POLLIN, 0});
        owners.push_back(&p);
      }
    }
    // A time already past would give a negative wait, which poll takes as no time limit, hence the
    // lower bound of 0.
    int wait = static_cast<int>(std::clamp<int64_t>(next - now, 0, INT_MAX));
    if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
      say(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      if (i < terminals_from)
        read_log(*owners[i]);
      else if (owners[i]->waiting_enter && owners[i]->pid < 0)
        read_terminal(*owners[i]);
    }
    if (fds[0].revents) {
      signalfd_siginfo info{};
      // SIGCHLD matches no branch; its work is done by having woken poll for the waitpid loop
      // below.
      while (read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP && !hangup_stops) {
          if (on_reload) on_reload();
        } else if (info.ssi_signo == SIGHUP) {
          begin_stop("the terminal hung up");
        } else if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) {
          begin_stop(strsignal(static_cast<int>(info.ssi_signo)));
        }
      }
    }
    // Several deaths can merge into one SIGCHLD, so this collects until none is left. Orphans are
    // reaped here too and match no part.
    for (int status = 0;;) {
      pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      for (Part& p : parts_) {
        if (p.pid != pid) continue;
        // Read first, so that the part's last words come before the line that reports its end.
        read_log(p);
        ended(p, status);
      }
    }
  }
  for (Part& p : parts_) {
    read_log(p);
    if (!p.pending.empty()) log_line(p, p.pending);
  }
  say("stopped");
  return status_;
}

}  // namespace corvane_run
