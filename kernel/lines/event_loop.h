// The kernel's one loop: it waits in epoll (watch_set.h) for its
// descriptors and its next timer, and runs what became ready. Nothing in
// the kernel waits anywhere else. Each pass the kernel's parts say what
// they wait for (the *_poll functions); the epoll set changes only where
// that did.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace kernel {

struct PollEntry {
  int fd = -1;
  short events = 0;
  std::function<void(short revents)> ready;
};

// Blocks the signals the loop reads (SIGCHLD, SIGINT, SIGTERM, SIGHUP);
// called before any thread starts, so that none of them takes one.
void block_kernel_signals();
// Runs until the kernel has shut down; returns the exit status.
int run_event_loop();
// Starts the shutdown: tasks are told to stop, then ended.
void begin_shutdown(const char* why);
bool shutting_down();

// Every descriptor the loop may wait for is closed through this: it leaves
// the loop's epoll set first, so a file opened later under the same number
// is watched afresh.
void loop_close(int fd);

}  // namespace kernel
