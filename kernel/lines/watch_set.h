// The descriptors the kernel's loop waits for, kept in one epoll set so
// that a wait costs what is ready, not what is open.
//
//   want(entry)  - this pass waits for entry.fd (entry.events: POLLIN,
//                  POLLOUT); its registration changes only when the events
//                  do
//   wait(ms)     - waits at most ms (-1: for ever) and runs the ready
//                  entries' handlers with poll-style revents; descriptors
//                  not wanted this pass leave the set first; `woke` (if
//                  any) runs as soon as the wait is over, before the
//                  handlers. Returns the number of entries run, -1 with
//                  errno on failure
//   forget(fd)   - the descriptor is about to be closed: it leaves the set
//                  now, so that another file opened under its number is
//                  registered afresh (and no copy of it held by a child
//                  keeps reporting it)
//
// A descriptor epoll refuses (a regular file, /dev/null) is ready on every
// pass, as poll would have it.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/fd.h"

namespace kernel {

// One descriptor a part of the kernel waits for this pass, and what runs
// when it is ready.
struct PollEntry {
  int fd = -1;
  short events = 0;
  std::function<void(short revents)> ready;
};

class WatchSet {
 public:
  // False with errno set when no epoll set can be made.
  bool open();
  void want(PollEntry entry);
  int wait(int timeout_ms, void (*woke)() = nullptr);
  void forget(int fd);
  // Descriptors registered with epoll now (for tests).
  size_t registered() const;

 private:
  struct Slot {
    uint32_t events = 0;   // as registered with epoll
    bool in_set = false;   // registered with epoll
    bool refused = false;  // epoll refused it: always ready
    uint64_t pass = 0;     // the last pass that wanted it
    int entry = -1;        // its entry in this pass
  };
  Slot& slot(int fd);
  void sync();

  platform::Fd epoll_;
  std::vector<Slot> slots_;         // by descriptor number
  std::vector<int> in_set_;         // descriptors registered, in no order
  std::vector<PollEntry> entries_;  // this pass
  std::vector<int> always_ready_;   // this pass's refused descriptors
  uint64_t pass_ = 1;
};

// The set the kernel's loop waits in, and whether the loop runs (tests call
// parts of the kernel without it).
extern WatchSet kernel_watch;
extern bool kernel_watching;

// Every descriptor the loop may wait for is closed through this: it leaves
// the loop's epoll set first, so a file opened later under the same number
// is watched afresh.
void loop_close(platform::Fd& fd);

}  // namespace kernel
