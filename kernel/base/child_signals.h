// What every child the kernel starts begins with: no signal blocked, and
// the signals the kernel blocks (it takes them from a signalfd) or ignores
// back at their default actions.
#pragma once
#include <signal.h>
#include <spawn.h>

#include <initializer_list>

namespace kernel {

// Sets the attributes' signal mask and defaults, and its flags to those
// two plus `more_flags`.
inline void child_signal_defaults(posix_spawnattr_t& attr, short more_flags = 0) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | more_flags));
}

}  // namespace kernel
