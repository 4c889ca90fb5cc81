/*
 * Turns text from standard input into actions on lines and tasks, and line state into log text.
 * The poll loop gets descriptor 0 from sysop_poll; when it is ready, the bytes gather in a buffer,
 * and each finished text line is looked up in a command table that runs a function. The status
 * reports work in two steps: a view is first filled from the live lines, tasks and front, then
 * turned into words by a function that reads only the view. Buffer, open flag and shutdown hooks
 * are shared by the whole file.
 */
#include "kernel/console/sysop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "kernel/callers/caller_port.h"
#include "kernel/callers/rlogin.h"
#include "kernel/front/front.h"
#include "kernel/lines/lines.h"
#include "kernel/base/clock.h"
#include "kernel/base/log.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "platform/moment_text.h"

namespace kernel {
namespace {

// Cleared at end of input or on a read error; sysop_poll then stops offering descriptor 0, which
// at its end would report ready on every poll.
bool stdin_open = true;
SysopShutdown shutdown_hooks;
// Bytes read but not yet ended by a newline: a command may arrive in several reads.
std::string pending;

// The whole word must be a number, so "3" passes and "3x" fails because strtol stops at the x. On
// failure `line` keeps its old value.
bool line_argument(std::istringstream& in, int& line) {
  std::string word;
  if (!(in >> word)) return false;
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  if (*end || !valid_line(static_cast<int>(v))) return false;
  line = static_cast<int>(v);
  return true;
}

std::string record_text(uint16_t n) {
  const bbs::LineRecord& r = line_record(n);
  // One byte longer than the field and zeroed, so a field filled to its end without a zero still
  // gives a terminated string.
  char activity[sizeof r.activity + 1] = {};
  for (size_t i = 0; i < sizeof r.activity && r.activity[i]; ++i)
    activity[i] = r.activity[i] >= 0x20 && r.activity[i] < 0x7F ? r.activity[i] : '.';
  char avail = r.availability() >= 0x20 && r.availability() < 0x7F ? r.availability() : '-';
  return "status " + std::to_string(r.status.get()) + ", activity \"" + activity + "\" (" + avail + "), task " +
         std::to_string(r.task.get_unsigned()) + ", minutes " + std::to_string(r.minutes_left.get());
}

void list_lines() {
  for (const Line& l : lines) {
    std::string port;
    if (l.host)
      port = std::string("host ") + (l.host_port.serial ? "serial:" : "tcp:") + l.host_port.address +
             (l.up ? " up" : " down") + (l.host_port.dtr ? ", DTR on" : ", DTR off");
    else if (l.fd.valid())
      port = std::string(rlogin_call(l.number).active ? "rlogin caller " : "caller ") + l.caller.peer + " (" +
             charset_name(l.caller.charset) + "), " + front_state_text(l.number);
    else
      port = l.hung_up ? "caller line, hung up" : "caller line, free";
    std::string running;
    for (uint16_t id : l.tasks) {
      auto it = tasks.find(id);
      // A line may still list a task that is gone from the table; it is skipped, not looked into.
      if (it == tasks.end()) continue;
      running += (running.empty() ? "" : ", ") + task_label(it->second) + " mode " + std::to_string(it->second.mode);
    }
    log_line(l.number, "%s; %s; %s", port.c_str(), running.empty() ? "no task" : running.c_str(),
             record_text(l.number).c_str());
  }
  uint16_t holder = lock_holder();
  if (holder) log_kernel("the critical section is held by task %u", holder);
}

std::string shown_name(const std::string& name) {
  return printable_text(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

std::string port_text(const Line& l) {
  return std::string(l.host_port.serial ? "serial:" : "tcp:") + l.host_port.address;
}

// Falls back to the bare number, such as "task 7", when the table no longer has the task.
std::string task_text(uint16_t id) {
  auto it = tasks.find(id);
  return it == tasks.end() ? "task " + std::to_string(id) : task_label(it->second);
}

void who() {
  int64_t now = seconds_now();
  int callers = 0;
  for (const Line& l : lines) {
    if (l.host) continue;
    ++callers;
    log_line(l.number, "%s", who_text(caller_view(l.number), now).c_str());
  }
  if (callers == 0) log_kernel("no caller lines");
}

void nodes() {
  int hosts = 0;
  for (const Line& l : lines) {
    if (!l.host) continue;
    ++hosts;
    log_line(l.number, "%s", nodes_text(host_line_view(l.number)).c_str());
  }
  if (hosts == 0) log_kernel("no host lines");
}

void read_stdin() {
  char buf[1024];
  ssize_t n = read(0, buf, sizeof buf);
  // An interrupted or empty read is not the end: the input stays open for the next poll.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    stdin_open = false;
    // A last command without its newline still runs when the input ends.
    if (!pending.empty()) sysop_command(pending);
    pending.clear();
    return;
  }
  pending.append(buf, static_cast<size_t>(n));
  for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
    std::string text = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    sysop_command(text);
  }
  // Only an unfinished line is left here; dropping it past 4096 bytes keeps input without newlines
  // from growing the buffer forever.
  if (pending.size() > 4096) pending.clear();
}

}  // namespace

std::string link_load_command(int line) { return "TARNWICK.EXE /L /C" + std::to_string(line) + " /D"; }
std::string link_kill_command(int line) { return "TARNWICK.EXE /C" + std::to_string(line) + " /D /K"; }

std::string who_text(const CallerView& v, int64_t now) {
  using W = CallerView::Where;
  // These two return early because caller_view fills in no name, peer or time for a line without a
  // connection.
  switch (v.where) {
    case W::free: return "free";
    case W::hung_up: return "the caller has hung up; the line's task is still ending";
    default: break;
  }
  std::string text = v.where == W::front ? std::string("logging in") : shown_name(v.name);
  switch (v.where) {
    case W::front: text += " at the BBS front"; break;
    case W::ending: text += ", the call is ending"; break;
    case W::menu: text += " at the BBS menu"; break;
    case W::doors:
      if (v.host_line >= 0)
        text += " in the doors: bridged by " + v.link + " on host line " + std::to_string(v.host_line) + " (" +
                v.host_port + ")";
      else
        text += v.task.empty() ? std::string(" in the doors") : " in the doors: " + v.task + ", no link yet";
      break;
    default: break;
  }
  text += std::string("; ") + v.charset;
  if (v.where != W::front)
    text += v.time_limit ? "; " + std::to_string(v.minutes_left) + " minutes left" : "; no time limit";
  text += "; connected since " + platform::moment_text(v.connected_at, now, true) + " from " + v.peer;
  return text;
}

std::string nodes_text(const HostLineView& v) {
  using L = HostLineView::Link;
  std::string text = "cable " + v.port +
                     (v.up         ? " up"
                      : v.dialling ? " down, dialling"
                                   : " down") +
                     (v.dtr ? ", DTR on" : ", DTR off");
  switch (v.link) {
    case L::none: text += "; no link"; break;
    case L::starting: text += "; no link announced, " + v.task + " runs"; break;
    case L::available: text += "; link " + v.task + " available"; break;
    case L::in_use: text += "; link " + v.task + " in use"; break;
    case L::requested: text += "; link " + v.task + " chosen by a caller, the request on its way"; break;
    case L::ending: text += "; link " + v.task + " waiting for the host to end the last session"; break;
    case L::cable_down: text += "; link " + v.task + " not offered: its cable is down"; break;
    case L::no_answer:
      text += "; link " + v.task + " not offered: the host did not answer the last connection (stopped or hung?)";
      break;
  }
  if (v.caller_line >= 0)
    text += "; carries line " + std::to_string(v.caller_line) + " (" +
            (v.caller_name.empty() ? std::string("a caller") : shown_name(v.caller_name)) + ")";
  else
    text += "; no caller";
  return text;
}

// Fills the view from the line, its front and the task table; `line` must be valid, as it indexes
// `lines` unchecked.
CallerView caller_view(uint16_t line) {
  using W = CallerView::Where;
  const Line& l = lines[line];
  CallerView v;
  if (!l.fd.valid()) {
    // With the connection gone, a task still listed on the line is enough to call it hung up and
    // not free.
    v.where = l.hung_up || !l.tasks.empty() ? W::hung_up : W::free;
    return v;
  }
  const Front& f = front_of(l.number);
  v.name = f.user.name;
  v.charset = charset_name(l.caller.charset);
  v.time_limit = f.minutes > 0;  // the call's own minutes (an rlogin peer may have its own)
  v.minutes_left = l.minutes_left;
  v.connected_at = f.connected_at;
  v.peer = l.caller.peer;
  // The order decides: an ending call is shown as ending whatever else holds, and a caller who has
  // not logged in is at the front even if a task is on the line.
  if (l.ending || f.step == FrontStep::ended)
    v.where = W::ending;
  else if (!f.logged_in)
    v.where = W::front;
  else if (f.step == FrontStep::task || !l.tasks.empty())
    v.where = W::doors;
  else
    v.where = W::menu;
  if (!l.tasks.empty()) v.task = task_text(l.tasks.back());
  if (l.input_taken_by != 0) {
    auto it = tasks.find(l.input_taken_by);
    if (it != tasks.end() && valid_line(it->second.line) && lines[it->second.line].host) {
      v.link = task_label(it->second);
      v.host_line = it->second.line;
      v.host_port = port_text(lines[it->second.line]);
    }
  }
  return v;
}

HostLineView host_line_view(uint16_t line) {
  using L = HostLineView::Link;
  const Line& l = lines[line];
  HostLineView v;
  v.port = port_text(l);
  v.up = l.up;
  v.dialling = !l.up && l.host_port.connecting;
  v.dtr = l.host_port.dtr;
  if (!l.tasks.empty()) {
    v.task = task_text(l.tasks.back());
    const bbs::LineRecord& r = line_record(line);
    // Eight bytes are the seven letters and the closing zero, so a longer activity that merely
    // starts the same does not match.
    bool link = std::memcmp(r.activity, "Pellmir", 8) == 0;
    // Without that activity text the availability byte is not believed and counts as 0, which
    // shows the link as starting. Any other value not listed here counts as available.
    switch (link ? r.availability() : 0) {
      case 0: v.link = L::starting; break;
      case bbs::LINK_IN_USE: v.link = L::in_use; break;
      case bbs::LINK_REQUESTED: v.link = L::requested; break;
      case bbs::LINK_ENDING: v.link = L::ending; break;
      case bbs::LINK_CABLE_DOWN: v.link = L::cable_down; break;
      case bbs::LINK_NO_ANSWER: v.link = L::no_answer; break;
      default: v.link = L::available; break;
    }
  }
  // The reverse of the search in caller_view: looks for the caller line whose input is taken by a
  // task of this host line, and stops at the first.
  for (const Line& c : lines) {
    if (c.host || !c.fd.valid() || c.input_taken_by == 0) continue;
    auto it = tasks.find(c.input_taken_by);
    if (it == tasks.end() || it->second.line != line) continue;
    v.caller_line = c.number;
    // The name stays empty until the login is done; nodes_text then writes "a caller".
    v.caller_name = front_of(c.number).logged_in ? front_of(c.number).user.name : "";
    break;
  }
  return v;
}

namespace {

// sysop_command passes this and the other line commands only numbers that line_argument accepted,
// so they do not check the range again.
void load_line(int line) { start_task(static_cast<uint16_t>(line), link_load_command(line), 0); }
void kill_line(int line) { start_task(static_cast<uint16_t>(line), link_kill_command(line), 0); }
void reset_line(int line) {
  reset_line_record(static_cast<uint16_t>(line));
  log_line(line, "line record reset by the sysop");
}
void hang_up(int line) {
  // Host lines and lines without an open connection have no call to end.
  if (lines[line].host || !lines[line].fd.valid()) {
    log_line(line, "no caller to hang up");
    return;
  }
  caller_end_call(static_cast<uint16_t>(line), "\r\nThe sysop has ended your call.\r\n", "the sysop hung up");
}
void quit() {
  // The hook is null until sysop_set_shutdown has been called, and quit then does nothing.
  if (shutdown_hooks.begin) shutdown_hooks.begin("the sysop said quit");
}
// Declared ahead because the table names help while help walks the table.
void help();

// The sysop's commands, in the order help names them: one runs either
// with no argument or on the line its argument names.
struct Command {
  const char* name;
  // Each row sets exactly one of the two pointers; sysop_command reads a null `run` as a command
  // that needs a line.
  void (*run)();             // a command of the whole kernel
  void (*run_on)(int line);  // a command of one line
};
// Both the lookup and the help text walk this table, so a new command needs only a row here.
constexpr Command COMMANDS[] = {
    {"help", help, nullptr},        {"list", list_lines, nullptr}, {"who", who, nullptr},
    {"nodes", nodes, nullptr},      {"load", nullptr, load_line},  {"kill", nullptr, kill_line},
    {"reset", nullptr, reset_line}, {"hangup", nullptr, hang_up},  {"quit", quit, nullptr},
};

void help() {
  std::string text = "commands:";
  // A plain space before the first name and " | " from then on: "commands: list | who", with no
  // bar left at the end.
  const char* bar = " ";
  for (const Command& c : COMMANDS) {
    if (c.run == help) continue;
    text += bar;
    text += c.name;
    if (c.run_on) text += " <line>";
    bar = " | ";
  }
  log_kernel("%s", text.c_str());
}

}  // namespace

void sysop_command(const std::string& text) {
  std::istringstream in(text);
  std::string command;
  // A blank text line is ignored without a word in the log.
  if (!(in >> command)) return;
  for (const Command& c : COMMANDS) {
    if (command != c.name) continue;
    if (c.run) {
      c.run();
      return;
    }
    int line = -1;
    if (!line_argument(in, line)) {
      // Lines are numbered from 0, so with 8 of them the message says 0 to 7.
      log_kernel("%s: give a line from 0 to %zu", command.c_str(), lines.size() - 1);
      return;
    }
    c.run_on(line);
    return;
  }
  log_kernel("unknown command \"%s\"; try help", command.c_str());
}

void sysop_set_shutdown(SysopShutdown shutdown) { shutdown_hooks = shutdown; }

void sysop_poll(std::vector<PollEntry>& entries) {
  // Without a stopping hook the kernel counts as running and input is read; once stopping, no
  // further commands are taken.
  if (stdin_open && !(shutdown_hooks.stopping && shutdown_hooks.stopping()))
    entries.push_back({0, POLLIN, [](short) { read_stdin(); }});
}

}  // namespace kernel
