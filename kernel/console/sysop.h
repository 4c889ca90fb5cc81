// The sysop's commands on standard input, one per text line:
//   help | list | who | nodes | load <line> | kill <line> | reset <line> |
//   hangup <line> | quit
// The answers go to the log. At the end of standard input the kernel goes
// on without it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/lines/watch_set.h"

namespace kernel {

// What quit starts and whether the kernel is stopping already: the loop,
// above the console, gives them when it starts. Until then quit does
// nothing and standard input is read.
struct SysopShutdown {
  void (*begin)(const char* why) = nullptr;
  bool (*stopping)() = nullptr;
};
void sysop_set_shutdown(SysopShutdown shutdown);
void sysop_poll(std::vector<PollEntry>& entries);
// Runs one command line.
void sysop_command(const std::string& text);
// The command that loads (or kills) the link on a line.
std::string link_load_command(int line);
std::string link_kill_command(int line);

// A caller line as `who` shows it.
struct CallerView {
  enum class Where {
    free,     // no call
    hung_up,  // the caller has gone, the line's task is still ending
    front,    // logging in (or registering) at the BBS front
    ending,   // the call is ending
    menu,     // at the BBS menu
    doors,    // a task (the door request) runs on the line
  };
  Where where = Where::free;
  std::string name;          // the user's name, as stored
  const char* charset = "";  // the line's character set
  bool time_limit = true;
  int minutes_left = 0;
  int64_t connected_at = 0;  // seconds since 1970
  std::string peer;          // ADDR:PORT of the caller
  std::string task;          // in the doors: the line's task, "task 7 (tarnwick)"
  std::string link;          // bridged: the link's task, "task 2 (pellomir)"
  int host_line = -1;        // bridged: the link's line
  std::string host_port;     // and its cable, "tcp:127.0.0.1:7001"
};

// A host line as `nodes` shows it.
struct HostLineView {
  std::string port;       // "tcp:127.0.0.1:7001" or "serial:/dev/ttyS0"
  bool up = false;        // the cable is up (connected, or the device open)
  bool dialling = false;  // a connection is being made
  bool dtr = false;
  enum class Link {
    none,        // no task on the line
    starting,    // a task runs that has not announced a link (yet)
    available,   // the link waits for a caller
    in_use,      // the link bridges a caller
    requested,   // a loader chose the link; its request is on the way
    ending,      // the host is still ending the last session
    cable_down,  // not offered: the link sees its cable down
    no_answer,   // not offered: the host did not answer the last connection
  };
  Link link = Link::none;
  std::string task;      // the line's latest task, "task 2 (pellomir)"
  int caller_line = -1;  // the caller line it bridges
  std::string caller_name;
};

// One text line for `who` and `nodes`; names are shown with their
// unprintable bytes as \xNN. `now` (seconds since 1970) decides whether
// "connected since" needs its date.
std::string who_text(const CallerView& v, int64_t now);
std::string nodes_text(const HostLineView& v);
// The views of a line as it is now.
CallerView caller_view(uint16_t line);
HostLineView host_line_view(uint16_t line);

}  // namespace kernel
