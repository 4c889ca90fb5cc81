// clock - the one clock every part of the host reads, and its sleeps.
//
//   now           - seconds since 1 January 1970
//   monotonic_ms  - milliseconds of a clock that never goes back
//   local_time    - the local time of day and date of `now`
//   local_time_at - the same for any second since 1970
//   sleep_ms      - pause (the fake clock only advances)
//   wall_ms       - `now` in milliseconds (where the next whole second falls)
//
// now, local_time and wall_ms are one reading of one clock: the second a
// wait to the next whole second by wall_ms wakes in is the second now and
// local_time show, never the one before.
//
// Tests put a FakeClock in place with use_clock; nothing then sleeps.
//
// Part of the wire library (corvane_wire) every program links: the host,
// the kernel's timers and the link all read this one clock.
#pragma once
#include <cerrno>
#include <cstdint>
#include <ctime>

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
  // The machine's local time of a second (the fake clock: its UTC reading).
  virtual LocalTime local_time_at(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm parts{};
    localtime_r(&t, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
  }
  virtual void sleep_ms(int ms) = 0;
  virtual int64_t wall_ms() { return now() * 1000; }
};

// The machine's monotonic clock in milliseconds, whatever clock is in use:
// for the OS waits of the real ports and the program relay, and the
// door relay's own waits.
inline int64_t real_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The machine's clock (its local time).
//
// Every reading comes from CLOCK_REALTIME at full resolution. time() may
// read a coarser copy of it that lags by a few milliseconds, so a wait that
// wakes just after a whole second would still see the second before.
class RealClock : public Clock {
 public:
  int64_t now() override {
    int64_t ms = wall_ms();
    return ms / 1000 - (ms % 1000 < 0);  // floor, for times before 1970
  }
  int64_t monotonic_ms() override { return real_monotonic_ms(); }
  int64_t wall_ms() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  LocalTime local_time() override { return local_time_at(now()); }
  void sleep_ms(int ms) override {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

// The clock in use (the real one until use_clock is called).
Clock& clock();
// Put a clock in place; nullptr goes back to the real clock.
void use_clock(Clock* c);
// True while the real clock is in use (waits may then block in the OS).
bool clock_is_real();

}  // namespace platform
