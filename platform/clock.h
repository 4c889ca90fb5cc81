// clock - the one clock every part of the host reads, and its sleeps.
//
//   now          - seconds since 1 January 1970
//   monotonic_ms - milliseconds of a clock that never goes back
//   local_time   - the local time of day and date of `now`
//   sleep_ms     - pause (the fake clock only advances)
//   wall_ms      - `now` in milliseconds (where the next whole second falls)
//
// Tests put a FakeClock in place with use_clock; nothing then sleeps.
#pragma once
#include <cstdint>

namespace platform {

struct LocalTime {
  int year;    // e.g. 2026
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 59
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now() = 0;
  virtual int64_t monotonic_ms() = 0;
  virtual LocalTime local_time() = 0;
  virtual void sleep_ms(int ms) = 0;
  virtual int64_t wall_ms() { return now() * 1000; }
};

// The clock in use (the real one until use_clock is called).
Clock& clock();
// Put a clock in place; nullptr goes back to the real clock.
void use_clock(Clock* c);
// True while the real clock is in use (waits may then block in the OS).
bool clock_is_real();
// The machine's monotonic clock in milliseconds, whatever clock is in use:
// for the OS waits of the real ports and the program relay.
int64_t real_monotonic_ms();

}  // namespace platform
