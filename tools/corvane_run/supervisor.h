// supervisor - runs the parts of the system (the kernel, each node) and
// keeps them running: a part that ends unasked is started again after its
// backoff, with one log line; what a part writes is logged line by line
// with the part's name before it; processes a dead part left behind are
// ended. SIGTERM and SIGINT stop everything in order: the kernel first (it
// lets its callers go and ends its tasks), then, once the nodes have hung
// their doors up, the nodes, then whatever is left. SIGHUP calls the
// reload hook.
//
// corvane-run is the subreaper of everything it starts, so a door or task
// whose parent died comes to it, and it ends it.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "tools/corvane_run/backoff.h"

namespace corvane_run {

struct PartPlan {
  std::string name;  // "kernel", "node1": the log lines' prefix
  bool kernel = false;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
  int stdin_fd = -1;                      // -1: /dev/null
  std::vector<std::pair<int, int>> pass;  // descriptors handed on: (ours, the part's)
  std::string screen;                     // a node's screen: a terminal (its window) or a file; "": none
  std::string log_file;                   // its log lines also appended here (owner-only); "": none
  std::string state_file;                 // a node's CORVANE.STA: idle before the node is stopped
  int node = 0;
};

class Supervisor {
 public:
  using Log = std::function<void(const std::string&)>;
  // Called on SIGHUP, unless SIGHUP is to stop everything (the hang-up of
  // the terminal corvane-run runs in).
  std::function<void()> on_reload;
  bool hangup_stops = false;

  void add(PartPlan plan);
  // Runs until everything has stopped; the exit status.
  int run();
  // Sends SIGHUP to the kernel (after its config was written again).
  void signal_kernel(int sig);
  void say(const std::string& text);  // corvane-run's own log line

 private:
  struct Part {
    PartPlan plan;
    pid_t pid = -1;
    platform::Fd log_read, log_write;  // one pipe for every run of the part
    std::string pending;
    platform::Fd log_file;
    platform::Fd terminal;  // the node's window
    termios saved{};
    bool have_saved = false;
    Backoff backoff;
    int64_t start_at = -1;  // when it is to start (again); -1: not waiting on the clock
    bool waiting_enter = false;
  };
  void start(Part& p);
  void ended(Part& p, int status);
  void read_log(Part& p);
  void log_line(Part& p, const std::string& line);
  void begin_stop(const std::string& why);
  void stop_step(int64_t now);
  void sweep_orphans(int64_t now);
  bool nodes_idle() const;
  void read_terminal(Part& p);

  std::vector<Part> parts_;
  bool stopping_ = false;
  int stage_ = 0;  // 0 kernel, 1 nodes hanging up, 2 nodes, 3 the rest
  int64_t stage_deadline_ = 0;
  bool stage_killed_ = false;
  int status_ = 0;
  std::vector<std::pair<pid_t, int64_t>> orphans_;  // TERM sent; KILL at
};

// How a part ended, in words: "status 1", "killed by signal 9 (Killed)".
std::string how_it_ended(int status);

}  // namespace corvane_run
