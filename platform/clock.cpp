// The real clock (local time of the machine), the fake clock's calendar,
// and the clock in use.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/fake_clock.h"

namespace platform {
namespace {

// Floor division for times before 1970.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Every reading comes from CLOCK_REALTIME at full resolution. time() may
// read a coarser copy of it that lags by a few milliseconds, so a wait that
// wakes just after a whole second would still see the second before.
class RealClock : public Clock {
 public:
  int64_t now() override { return floor_div(wall_ms(), 1000); }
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

RealClock& real_clock() {
  static RealClock c;
  return c;
}

Clock* current = nullptr;

LocalTime from_tm(const tm& parts) {
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace

Clock& clock() { return current ? *current : real_clock(); }
void use_clock(Clock* c) { current = c; }
bool clock_is_real() { return current == nullptr || current == &real_clock(); }

int64_t real_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalTime FakeClock::local_time() { return local_time_at(now()); }

LocalTime FakeClock::local_time_at(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  gmtime_r(&t, &parts);
  return from_tm(parts);
}

void FakeClock::set_time_of_day(int hour, int minute, int second) {
  int64_t day = floor_div(ms_, 86400000) * 86400;
  ms_ = (day + hour * 3600 + minute * 60 + second) * 1000;
}

}  // namespace platform
