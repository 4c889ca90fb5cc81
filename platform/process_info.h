// process_info - who this process is, and whether another one still runs.
//
//   host_name     - this machine's name; empty when it cannot be had
//   boot_id       - the text that names this boot of the machine (it
//                   changes at every start of the system); empty when
//                   the system does not tell
//   current_pid   - this process's id
//   process_start - when a process started, in clock ticks since the
//                   machine booted (a process id taken again later by
//                   another program has another start). False when no
//                   process with that id runs; one that has ended and
//                   waits only to be reaped counts as ended
//   start_seconds - a process start in clock ticks since this boot as
//                   seconds since 1970 (rounded down); -1 when the boot
//                   time is not known
#pragma once
#include <cstdint>
#include <string>

namespace platform {

std::string host_name();
std::string boot_id();
int64_t current_pid();
bool process_start(int64_t pid, uint64_t& ticks);
int64_t start_seconds(uint64_t ticks);

}  // namespace platform
