// The game locks, GAME<i>.LOK under files_path: made exclusively while a
// locked game is played, holding one line that names who holds it (node,
// machine, process, caller, since when), so that a lock whose holder has
// gone can be told from one in use.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// The holder a lock names.
struct LockOwner {
  int32_t node = 0;
  std::string host;  // the machine's name
  std::string boot;  // that machine's boot id when the lock was taken
  int64_t pid = 0;
  uint64_t start = 0;  // the process's start, clock ticks since that boot
  int64_t since = 0;   // when the lock was taken, seconds since 1970
  std::string caller;
};

// The machine a lock is judged on: its name, its boot, and how to learn a
// process's start there (false: no such process runs).
struct ThisMachine {
  std::string host;
  std::string boot;
  bool (*process_start)(int64_t pid, uint64_t& ticks);
  bool can_look_up;  // process starts can be read here at all
};
ThisMachine this_machine();

enum class OwnerState {
  Running,       // the holder's process still runs on this machine
  Gone,          // on this machine, and it no longer runs
  OtherMachine,  // held from another machine: never judged here
  Unknown,       // empty (older versions) or unreadable: owner unknown
  CannotTell,    // on this machine, but processes cannot be looked up
};
const char* owner_state_name(OwnerState state);

// "node=1 host=pc1 boot=... pid=4242 start=81234 since=1700000000
// caller=Ann Caller\n" (one line). Blanks and control characters in the
// host and boot, and control characters in the caller, become '?'.
std::string format_lock_line(const LockOwner& owner);
// False for anything that is not exactly such a line.
bool parse_lock_line(const std::string& text, LockOwner& owner);
OwnerState owner_state(const std::string& text, const ThisMachine& machine, LockOwner* owner = nullptr);

// This process as a lock's holder, now, with the session's caller.
LockOwner current_owner();

// The Linux path of "%sGAME%d.LOK" under files_path; empty when refused.
std::string game_lock_path(int16_t index);
// The table position in a lock file's name (GAME<i>.LOK, any case).
bool lock_index(const std::string& file_name, int& index);
// At most 1 KiB of a lock file; false when it cannot be read.
bool read_lock_text(const std::string& path, std::string& text);

// Inside the critical region: make the lock; when one is there and its
// holder on this machine no longer runs, remove it (saying so on standard
// error) and make it again. WithoutLock: it could not be made for another
// reason, and the game goes on without one. Unwritten: it was made but its
// holder line could not be written (a full disk); it has been removed
// again, and the game is not started.
enum class LockTaken { Taken, Refused, WithoutLock, Unwritten };
LockTaken take_game_lock(int16_t index);

// At start-up, inside the critical region: remove the locks this node of
// this machine left, whose holder no longer runs, each said on standard
// error.
void remove_own_stale_locks();

}  // namespace host
