// Waits for tests that run real programs: on a condition with a deadline,
// never a pause that hopes the other side is done by then.
//
//   eventually - true once `done()` holds, false when the deadline passes
//                first; it looks again every few milliseconds
//   wait_exit  - the exit status of a child (128 + the signal for one
//                killed), or -1 when it is still running at the deadline;
//                it sleeps in poll on the child's pidfd, so it wakes the
//                moment the child ends
//   stop_child - SIGTERM, the end within the grace time, else SIGKILL
//
// Header-only: tests/support holds no .cpp, so it is no test program.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/fd.h"

namespace test_support {

inline int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <class Done>
bool eventually(Done done, int timeout_ms = 10000, int every_ms = 10) {
  int64_t end = steady_ms() + timeout_ms;
  for (;;) {
    if (done()) return true;
    int64_t left = end - steady_ms();
    if (left <= 0) return false;
    ::poll(nullptr, 0, static_cast<int>(left < every_ms ? left : every_ms));
  }
}

inline int wait_exit(pid_t pid, int timeout_ms) {
  auto reaped = [pid](int& result) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  };
  int result = -1;
  platform::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    // No pidfd (an old kernel): look every few milliseconds instead.
    eventually([&] { return reaped(result); }, timeout_ms, 5);
    return result;
  }
  int64_t end = steady_ms() + timeout_ms;
  while (!reaped(result)) {
    int64_t left = end - steady_ms();
    if (left <= 0) break;
    pollfd p{pidfd.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return result;
}

inline int stop_child(pid_t pid, int grace_ms = 2000) {
  ::kill(pid, SIGTERM);
  int status = wait_exit(pid, grace_ms);
  if (status >= 0) return status;
  ::kill(pid, SIGKILL);
  return wait_exit(pid, 10000);
}

}  // namespace test_support
