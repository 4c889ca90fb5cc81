// fake_clock - a clock that moves only when told to. Local time is the
// UTC reading of `now`, so tests are the same in every time zone.
// Header-only: no program links it, and the tests of every part can.
#pragma once
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace platform {

class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t start_seconds = 1766400000) : ms_(start_seconds * 1000) {}
  int64_t now() override { return ms_ / 1000; }
  int64_t monotonic_ms() override { return ms_; }
  LocalTime local_time() override { return local_time_at(now()); }
  LocalTime local_time_at(int64_t seconds) override {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&t, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
  }
  void sleep_ms(int ms) override { ms_ += ms; }
  int64_t wall_ms() override { return ms_; }

  void set_seconds(int64_t s) { ms_ = s * 1000; }
  // Set the time of day of the current date, keeping the date.
  void set_time_of_day(int hour, int minute, int second) {
    int64_t day = floor_div(ms_, 86400000) * 86400;
    ms_ = (day + hour * 3600 + minute * 60 + second) * 1000;
  }
  void advance_ms(int64_t ms) { ms_ += ms; }
  int64_t total_slept_ms() const { return ms_; }

 private:
  // Floor division, for times before 1970.
  static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

  int64_t ms_;
};

}  // namespace platform
