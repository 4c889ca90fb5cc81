// The start-up sweep of an interrupted host's leftovers.
#include "host/data/leftovers.h"

#include <cstdio>
#include <string>

#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "host/data/game_lock.h"
#include "host/data/host_state.h"
#include "host/data/password_strikes.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

namespace {

// The temporaries a replacement of this DOS name left in its directory.
void sweep_temporaries(const std::string& dos_name) {
  std::string path = platform::dos_path(dos_name);
  if (path.empty()) return;
  std::string dir = platform::directory_of(path);
  std::string name = platform::base_name_of(path);
  for (const std::string& removed : platform::remove_abandoned_temporaries(dir, name))
    std::fprintf(stderr, "corvane: removed %s/%s, left by an interrupted save\n", dir.c_str(), removed.c_str());
}

}  // namespace

void sweep_leftovers() {
  std::string files_path = field_text(config.files_path);
  begin_critical();
  sweep_temporaries("CORVANE.CFG");
  sweep_temporaries(files_path + "GAMES.DAT");
  sweep_temporaries(strikes_file_name());
  sweep_temporaries(files_path + "NODE" + std::to_string(node) + "\\CORVANE.NAM");
  sweep_temporaries(files_path + "NODE" + std::to_string(node) + "\\CORVANE.STA");
  // Drop files are made afresh, but a temporary beside one (an older
  // version's, or a door's own rewrite) is swept with the rest.
  for (const std::string& drop :
       {std::string("CHAIN.TXT"), "DORINFO" + std::to_string(node) + ".DEF", std::string("DOOR.SYS")})
    sweep_temporaries(files_path + "NODE" + std::to_string(node) + "\\" + drop);
  remove_own_stale_locks();
  end_critical();
}

}  // namespace host
