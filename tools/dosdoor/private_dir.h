// dosdoor's private directory of one run (the DOSBox configuration, its DOS
// programs, the door's end), `dosdoor.XXXXXX` in the node's directory, and
// nothing of it left however the run ends.
//
//   make      - first removes what earlier runs that were killed left in
//               `parent` (a dosdoor.* directory no run holds), then makes a
//               new one and holds it (a lock on it, for the run); false
//               with the reason
//   guard     - starts the sweeper: a process of its own, outside this
//               process group, that waits for this process to end and then
//               removes the directory (when this process was killed and
//               could not); false with the reason, the run goes on
//   ~PrivateDir - removes it
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/fd.h"

namespace dosdoor {

constexpr const char* PRIVATE_PREFIX = "dosdoor.";

class PrivateDir {
 public:
  PrivateDir() = default;
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  bool make(const std::string& parent, std::string& error);  // parent made absolute
  bool guard(std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::Fd held_;   // the directory, locked while the run lasts
  platform::Fd alive_;  // the sweeper reads its end until this one closes
};

// The dosdoor.* directories in `parent` that no run holds, removed; how
// many.
int sweep_stale(const std::string& parent);

}  // namespace dosdoor
