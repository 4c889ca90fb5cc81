// spawn - start a program and wait for it.
//
//   run_and_wait - start argv[0] (searched in PATH when it has no slash)
//                  with the arguments; when join_port is set the program
//                  gets a pseudo-terminal as standard input and output that
//                  is joined to platform::port() while it runs (bytes that
//                  arrived before the start reach the program first), and
//                  a lost carrier hangs the terminal up (hang-up, then
//                  terminate and kill a few seconds apart for a program
//                  that lingers). Its standard error is the local console,
//                  or, when error_log names a file, appended to that file
//                  (made readable by the owner only when new); a file that
//                  cannot be opened is said in one line on standard error
//                  and the console stands in. With for_caller the program
//                  runs for the caller on the line: a line that has no
//                  carrier by the time it starts hangs it up at once, as a
//                  carrier lost later does (the caller hung up in the
//                  moment between the last look and the start). Returns
//                  the exit status, or -1 when the start fails. With a
//                  box the program starts in it (platform/door_box.h): a
//                  box that cannot be made is a failed start.
//   start_error  - why the last run_and_wait could not start its program
//                  (the program cannot be run, no pseudo-terminal, no
//                  process); empty when it started, or from a stand-in
//                  that does not say
//
// Tests put a fake in place with use_spawner. The real spawner, which
// spawner() falls back to, is in platform/program_runner.h.
#pragma once
#include <string>
#include <vector>

#include "platform/door_box.h"

namespace platform {

class Spawner {
 public:
  virtual ~Spawner() = default;
  virtual int run_and_wait(const std::vector<std::string>& argv, bool join_port, const std::string& error_log = "",
                           bool for_caller = false, const DoorBox* box = nullptr) = 0;
  const std::string& start_error() const { return start_error_; }

 protected:
  std::string start_error_;
};

Spawner& spawner();
void use_spawner(Spawner* s);  // nullptr: back to the real one

}  // namespace platform
