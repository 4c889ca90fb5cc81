// The clock in use (the real one is in the header).
#include "platform/clock.h"

namespace platform {
namespace {

RealClock& real_clock() {
  static RealClock c;
  return c;
}

Clock* current = nullptr;

}  // namespace

Clock& clock() { return current ? *current : real_clock(); }
void use_clock(Clock* c) { current = c; }
bool clock_is_real() { return current == nullptr || current == &real_clock(); }

}  // namespace platform
