// program_runner - the real spawner: posix_spawnp, and with join_port a
// pseudo-terminal joined to the port while the program runs.
#pragma once
#include "platform/spawn.h"

namespace platform {

Spawner& real_spawner();

}  // namespace platform
