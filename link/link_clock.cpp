/*
 * Hands out one replaceable clock; the pointer is never null, since null selects the real one.
 */
#include "link/link_clock.h"

namespace pellomir {
namespace {

platform::RealClock real_clock;
platform::Clock* current = &real_clock;

}  // namespace

platform::Clock& link_clock() { return *current; }
void use_link_clock(platform::Clock* c) { current = c ? c : &real_clock; }

}  // namespace pellomir
