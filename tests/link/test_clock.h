// A clock for the link's tests: a fixed local time, sleeps only counted.
#pragma once
#include "platform/clock.h"

namespace fake {

class TestClock : public platform::Clock {
 public:
  platform::LocalTime time{2026, 12, 22, 13, 5, 9};
  int slept_ms = 0;
  int64_t now() override { return 0; }
  int64_t monotonic_ms() override { return slept_ms; }
  platform::LocalTime local_time() override { return time; }
  void sleep_ms(int ms) override { slept_ms += ms; }
};

}  // namespace fake
