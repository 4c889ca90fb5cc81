// The link's clock: today's date and time for the user-information block
// and the unload log, and the pause after announcing itself. It has the
// host platform's clock interface and its real clock, which is
// header-only, so pellomir links no host platform code. Tests
// put a fake in place with use_link_clock; nothing then sleeps.
#pragma once
#include "platform/clock.h"

namespace pellomir {

platform::Clock& link_clock();
// Put a clock in place; nullptr goes back to the real clock.
void use_link_clock(platform::Clock* c);

}  // namespace pellomir
