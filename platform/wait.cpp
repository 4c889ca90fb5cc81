// The OS wait behind every polling loop. The second it waits for is read
// from the same clock as the time the loops show, so a wait that ends at a
// whole second ends in the second the loop then sees.
#include "platform/wait.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"

namespace platform {
namespace {

bool left_waiting = false;
uint64_t waits = 0;

}  // namespace

void idle_wait() { wait_past(clock().now()); }

void wait_past(int64_t second) {
  screen().flush();
  ++waits;
  bool only_new = left_waiting;
  left_waiting = false;
  // Looking at the keyboard reads what the terminal holds, so afterwards
  // its descriptor is readable only for keys that are new.
  bool key = keyboard().key_waiting();
  if (!only_new && (key || port().byte_waiting())) return;
  int64_t ms = (second + 1) * 1000 - clock().wall_ms();
  if (ms <= 0) return;
  if (ms > 1000) ms = 1000;  // the clock was put back: wait one second at most
  if (only_new)
    port().wait_new_input(static_cast<int>(ms), keyboard().fd());
  else
    port().wait_input(static_cast<int>(ms), keyboard().fd());
}

void leave_waiting(bool left) { left_waiting = left; }

uint64_t wait_count() { return waits; }

}  // namespace platform
