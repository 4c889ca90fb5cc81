// One task as the kernel keeps it: its process, its socket and output,
// what it waits in and what it watches. The registry of them and what the
// kernel does with them is kernel/tasks/tasks.h.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/fd.h"

namespace kernel {

enum class TaskWait { none, yield, wake, lock };

struct Task {
  uint16_t id = 0;
  pid_t pid = -1;
  platform::Fd sock;    // the kernel's end of the task's socket
  platform::Fd output;  // the task's standard output and error
  std::string name;     // program file name
  std::string command;
  uint16_t line = 0;
  uint16_t parent = 0;  // the task that loaded it, 0 for the kernel
  uint16_t mode = 0;
  TaskWait wait = TaskWait::none;
  int64_t yield_until = 0;
  std::vector<uint16_t> yield_lines;
  bool dirty = false;          // something it watches changed since its last yield
  bool wake_pending = false;   // woken while not waiting
  std::set<uint16_t> watched;  // channels it asked about
  int16_t load_result = -1;
  int lock_depth = 0;
  int stalled_line = -1;  // not read until this line's output drains
  bool gone = false;      // its socket closed or it was reaped: registry cleared
  bool reaped = false;
  std::string output_text;  // an unfinished line of its output
  bool stop_sent = false;
  bool polled = false;  // found a channel empty since its last yield
  // A call came while it waited for an answer: its socket is not watched
  // again until the answer has gone.
  bool read_held = false;
  int output_ring = -1;      // its slot in the tables, -1 for none
  uint64_t ring_taken = 0;   // bytes of it carried out
  uint32_t socket_done = 0;  // LINE_SENDs of it carried out
};

}  // namespace kernel
