// The kernel's one loop: it waits in epoll (watch_set.h) for its
// descriptors and its next timer, and runs what became ready. Nothing in
// the kernel waits anywhere else. Each pass the kernel's parts say what
// they wait for (the *_poll functions); the epoll set changes only where
// that did.
#pragma once
#include "kernel/lines/watch_set.h"

namespace kernel {

// Blocks the signals the loop reads (SIGCHLD, SIGINT, SIGTERM, SIGHUP);
// called before any thread starts, so that none of them takes one.
void block_kernel_signals();
// Runs until the kernel has shut down; returns the exit status.
int run_event_loop();
// Starts the shutdown: tasks are told to stop, then ended.
void begin_shutdown(const char* why);
bool shutting_down();

}  // namespace kernel
