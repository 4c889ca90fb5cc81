// The real clock: its seconds and its milliseconds are one reading, so a
// wait that wakes just after a whole second is in that second.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "platform/clock.h"

using platform::Clock;
using platform::LocalTime;

TEST(RealClock, JustAfterAWholeSecondItShowsThatSecond) {
  platform::use_clock(nullptr);
  Clock& c = platform::clock();
  for (int i = 0; i < 2; ++i) {
    // Sleep to the next whole second by CLOCK_REALTIME, as the idle wait
    // does, and look at once.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    timespec at{ts.tv_sec + 1, 0};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    int64_t now = c.now();
    LocalTime t = c.local_time();
    int64_t wall = c.wall_ms();
    EXPECT_GE(now, static_cast<int64_t>(at.tv_sec));
    EXPECT_LE(now, wall / 1000);
    int expected = c.local_time_at(now).second;
    EXPECT_TRUE(t.second == expected || t.second == (expected + 1) % 60) << t.second;
  }
}
