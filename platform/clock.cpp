// The fake clock's calendar, and the clock in use (the real one is in
// the header).
#include "platform/clock.h"

#include <ctime>

#include "platform/fake_clock.h"

namespace platform {
namespace {

// Floor division for times before 1970.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

RealClock& real_clock() {
  static RealClock c;
  return c;
}

Clock* current = nullptr;

LocalTime from_tm(const tm& parts) {
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace

Clock& clock() { return current ? *current : real_clock(); }
void use_clock(Clock* c) { current = c; }
bool clock_is_real() { return current == nullptr || current == &real_clock(); }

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
