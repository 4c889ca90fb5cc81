// The OS wait behind every polling loop.
#include "platform/wait.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"

namespace platform {

void idle_wait() {
  screen().flush();
  if (keyboard().key_waiting() || port().byte_waiting()) return;
  int64_t ms = 1000 - clock().wall_ms() % 1000;
  if (ms <= 0 || ms > 1000) ms = 1000;
  port().wait_input(static_cast<int>(ms), keyboard().fd());
}

}  // namespace platform
