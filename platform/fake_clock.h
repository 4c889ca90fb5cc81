// fake_clock - a clock that moves only when told to. Local time is the
// UTC reading of `now`, so tests are the same in every time zone.
#pragma once
#include "platform/clock.h"

namespace platform {

class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t start_seconds = 1766400000) : ms_(start_seconds * 1000) {}
  int64_t now() override { return ms_ / 1000; }
  int64_t monotonic_ms() override { return ms_; }
  LocalTime local_time() override;
  LocalTime local_time_at(int64_t seconds) override;
  void sleep_ms(int ms) override { ms_ += ms; }
  int64_t wall_ms() override { return ms_; }

  void set_seconds(int64_t s) { ms_ = s * 1000; }
  // Set the time of day of the current date, keeping the date.
  void set_time_of_day(int hour, int minute, int second);
  void advance_ms(int64_t ms) { ms_ += ms; }
  int64_t total_slept_ms() const { return ms_; }

 private:
  int64_t ms_;
};

}  // namespace platform
