// The kernel's one loop: it waits in poll() for its descriptors and its
// next timer, and runs what became ready. Nothing in the kernel waits
// anywhere else.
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

}  // namespace kernel
