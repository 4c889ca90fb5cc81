// wait - the OS wait behind every polling loop: block until the port or
// the keyboard has input, the line changes, or the clock reaches a whole
// second. Draws the screen's changes first.
//
//   idle_wait      - until input waits, the line changes or the next whole
//                    second; at once when input waits already
//   wait_past      - the same, but the second to wait for is the one after
//                    `second`: at once when the clock has passed it, so a
//                    loop that read the clock in `second` and waits twice
//                    before it reads it again never sleeps through a second
//   leave_waiting  - true: what waits now has been looked at and left where
//                    it is, so the next wait ends only for new input, the
//                    line or the second, not for what already waits; false:
//                    what waits counts again (the one who left it is done)
//   wait_count     - the number of waits so far: something a loop does once
//                    per wait, not once per turn
#pragma once
#include <cstdint>

namespace platform {

void idle_wait();
void wait_past(int64_t second);
void leave_waiting(bool left);
uint64_t wait_count();

}  // namespace platform
