// The spawner in use.
#include "platform/spawn.h"

#include "platform/program_runner.h"

namespace platform {
namespace {

Spawner* current = nullptr;

}  // namespace

Spawner& spawner() { return current ? *current : real_spawner(); }
void use_spawner(Spawner* s) { current = s; }

}  // namespace platform
