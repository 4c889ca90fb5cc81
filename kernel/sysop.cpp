/*
 * Reads the sysop's commands from standard input and carries them out. sysop_poll offers
 * descriptor 0 to the event loop, read_stdin gathers what arrives in `pending` and cuts it at
 * newlines, and sysop_command runs one line of it. Loading and killing a link both start a program
 * on the line through start_task; the other commands act on the kernel's own lines and records.
 * Results and complaints go to the log.
 */
#include "kernel/sysop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "kernel/caller_port.h"
#include "kernel/lines.h"
#include "kernel/log.h"
#include "kernel/tasks.h"

namespace kernel {
namespace {

bool stdin_open = true;
std::string pending;

// Takes the next word as a line number and leaves `line` alone when it fails. The word must be a
// number to its last character: "3x" stops strtol at the x, so *end is not zero and the word is
// refused.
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
  // The record's text may fill its field with no zero at the end, so the copy has one byte more,
  // zeroed beforehand. Unprintable bytes become dots to keep the log readable.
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
    else if (l.fd >= 0)
      port = std::string(l.caller.rlogin.active ? "rlogin caller " : "caller ") + l.caller.peer + " (" + charset_name(l.caller.charset) + "), " + front_state_text(l.number);
    else
      port = l.hung_up ? "caller line, hung up" : "caller line, free";
    std::string running;
    for (uint16_t id : l.tasks) {
      auto it = tasks.find(id);
      if (it == tasks.end()) continue;
      running += (running.empty() ? "" : ", ") + task_label(it->second) + " mode " +
                 std::to_string(it->second.mode);
    }
    log_line(l.number, "%s; %s; %s", port.c_str(), running.empty() ? "no task" : running.c_str(),
             record_text(l.number).c_str());
  }
  uint16_t holder = lock_holder();
  if (holder) log_kernel("the critical section is held by task %u", holder);
}

void read_stdin() {
  char buf[1024];
  ssize_t n = read(0, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input, or an error that trying again would not cure. A last command without a newline
  // is still run.
  if (n <= 0) {
    stdin_open = false;
    if (!pending.empty()) sysop_command(pending);
    pending.clear();
    return;
  }
  pending.append(buf, static_cast<size_t>(n));
  // One read may bring several commands or part of one; what follows the last newline stays in
  // `pending` for the next read.
  for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
    std::string text = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    sysop_command(text);
  }
  if (pending.size() > 4096) pending.clear();
}

}  // namespace

std::string link_load_command(int line) { return "TARNWICK.EXE /L /C" + std::to_string(line) + " /D"; }
std::string link_kill_command(int line) { return "TARNWICK.EXE /C" + std::to_string(line) + " /D /K"; }

void sysop_command(const std::string& text) {
  std::istringstream in(text);
  std::string command;
  if (!(in >> command)) return;
  int line = -1;
  if (command == "help") {
    log_kernel("commands: list | load <line> | kill <line> | reset <line> | hangup <line> | quit");
  } else if (command == "list") {
    list_lines();
  } else if (command == "load" || command == "kill" || command == "reset" || command == "hangup") {
    if (!line_argument(in, line)) {
      log_kernel("%s: give a line from 0 to %zu", command.c_str(), lines.size() - 1);
      return;
    }
    if (command == "load") {
      start_task(static_cast<uint16_t>(line), link_load_command(line), 0);
    } else if (command == "kill") {
      // A kill is also a program start, with /K in its command, and not a signal to the running
      // task. Parent 0 marks the kernel itself as the loader.
      start_task(static_cast<uint16_t>(line), link_kill_command(line), 0);
    } else if (command == "reset") {
      reset_line_record(static_cast<uint16_t>(line));
      log_line(line, "line record reset by the sysop");
    } else if (lines[line].host || lines[line].fd < 0) {
      log_line(line, "no caller to hang up");
    } else {
      caller_end_call(static_cast<uint16_t>(line), "\r\nThe sysop has ended your call.\r\n", "the sysop hung up");
    }
  } else if (command == "quit") {
    begin_shutdown("the sysop said quit");
  } else {
    log_kernel("unknown command \"%s\"; try help", command.c_str());
  }
}

void sysop_poll(std::vector<PollEntry>& entries) {
  // At its end standard input stays readable for good, so polling it further would wake the loop
  // without pause.
  if (stdin_open && !shutting_down()) entries.push_back({0, POLLIN, [](short) { read_stdin(); }});
}

}  // namespace kernel
