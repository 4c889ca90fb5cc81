// wait - the OS wait behind every polling loop: block until the port or
// the keyboard has input, the line changes, or the clock reaches its next
// whole second. Draws the screen's changes first.
#pragma once

namespace platform {

void idle_wait();

}  // namespace platform
