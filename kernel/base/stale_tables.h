// Tables files that kernels of an older make left behind: they kept their
// shared tables in /dev/shm/bbskernel-PID.tables, which outlived a kernel
// that was killed. A kernel starting up removes those of its own user whose
// kernel no longer runs.
#pragma once
#include <string>
#include <sys/types.h>

namespace kernel {

constexpr const char* OLD_TABLES_DIRECTORY = "/dev/shm";

// The process id in an old tables file's name ("bbskernel-4242.tables"),
// or 0 when the name is no such file's.
pid_t old_tables_pid(const std::string& name);
// Removes, in `directory`, every old tables file that is a regular file
// owned by this user and named for a process that no longer exists; logs
// each one. Returns how many it removed.
int remove_stale_tables(const std::string& directory);

}  // namespace kernel
