// door_box - what a door may reach, and putting a door in it.
//
// A box is plain data: the paths a door may read (and run) or write, the
// network or none, the limits, the account a host running as root runs it
// as, and the settings added to its environment. The spawner puts the
// door's process in it between fork and exec:
//
//   - a new session (the door's terminal becomes its controlling one);
//   - on a host running as root, the door's account (never root);
//   - without the network: a user and network namespace of its own, whose
//     only network is a loopback of its own (a DOS door's emulator dials
//     its relay there), or, where namespaces are not given, Landlock's
//     TCP rules refusing every bind and connect;
//   - resource limits: processes (counted in its own namespace, else on
//     top of what its account runs already), open files, CPU seconds of
//     each process, address space;
//   - no_new_privs, and Landlock's rules: the paths of the box and nothing
//     else of the file system; signals and abstract sockets only within.
//
//   box_support        - what this machine gives (Landlock's ABI, 0 when
//                        none; whether namespaces can be made), probed once
//   box_support_note   - the one line said at start when doors cannot be
//                        wholly confined here; empty when they can
//   door_account       - the account a root host runs doors as:
//                        CORVANE_USER, else "corvane" where it exists,
//                        else "nobody"
//   BoxStart::prepare  - in the parent: the rules made, the account looked
//                        up, the door's directories given to it; false with
//                        the reason when the door must not start
//   BoxStart::enter    - in the child, async-signal-safe: into the box;
//                        errno and a step name on failure
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd.h"

namespace platform {

enum class BoxAccess { Read, Write };  // Read: read, list, run; Write: also make, change, remove

struct BoxPath {
  std::string path;
  BoxAccess access = BoxAccess::Read;
  bool give_to_account = false;  // a root host hands it (and all below) to the door's account
};

constexpr int BOX_MAX_PROCESSES = 64;
constexpr int BOX_MAX_OPEN_FILES = 256;
constexpr int BOX_CPU_SECONDS = 3600;
constexpr uint64_t BOX_ADDRESS_SPACE = 4ull << 30;

struct DoorBox {
  bool confined = true;   // false: no rules, no limits (still a new session, never root)
  bool required = false;  // refuse the door when the machine cannot apply the rules
  std::vector<BoxPath> paths;
  bool network = false;
  int max_processes = BOX_MAX_PROCESSES;
  int max_open_files = BOX_MAX_OPEN_FILES;
  int cpu_seconds = BOX_CPU_SECONDS;
  uint64_t address_space = BOX_ADDRESS_SPACE;  // 0: no limit
  std::vector<std::string> environment;        // "NAME=value", set over the host's
};

struct BoxSupport {
  int landlock_abi = 0;
  bool namespaces = false;
};

const BoxSupport& box_support();
std::string box_support_note(const BoxSupport& support);
std::string door_account();

class BoxStart {
 public:
  // terminal: the path of the door's terminal (made readable and writable
  // within the box); may be empty.
  bool prepare(const DoorBox& box, const std::string& terminal, std::string& error) {
    return prepare(box, terminal, error, box_support());
  }
  bool prepare(const DoorBox& box, const std::string& terminal, std::string& error, const BoxSupport& support);
  // 0, or an errno with `step` naming what failed.
  int enter(const char*& step) const noexcept;

  // The environment the door is started with (the host's with the box's
  // settings over it), as exec wants it.
  char** environment() { return env_pointers_.data(); }

 private:
  bool confined_ = false;
  bool network_namespace_ = false;
  Fd ruleset_;
  bool drop_to_account_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int max_processes_ = 0;
  int max_open_files_ = 0;
  int cpu_seconds_ = 0;
  uint64_t address_space_ = 0;
  char uid_map_[64] = {};
  char gid_map_[64] = {};
  std::vector<std::string> reach_;  // what the account must reach, and the step that says so
  std::vector<std::string> reach_steps_;
  std::vector<std::string> env_;
  std::vector<char*> env_pointers_;
};

}  // namespace platform
