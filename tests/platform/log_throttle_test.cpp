/*
 * Feeds made-up times to the throttle and checks that lines are either written or counted, never
 * lost. Log acts as the caller: admit decides on each line and may hand back the count of an
 * earlier window, while expired collects the counts of sources that have fallen silent.
 */
#include "platform/log_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::LogThrottle;

// Writes what the throttle lets through, as a caller of it would: a line,
// and before it the count its source's last window left out.
struct Log {
  LogThrottle throttle;
  int lines = 0;
  uint64_t reported = 0;
  void line(const std::string& source, int64_t now) {
    LogThrottle::Verdict v = throttle.admit(source, now);
    if (v.left_out > 0) reported += v.left_out, ++lines;
    if (v.write) ++lines;
  }
  void tick(int64_t now) {
    for (const auto& [source, n] : throttle.expired(now)) reported += n, ++lines;
  }
};

TEST(LogThrottle, OneSourceGetsItsBurstThenOnlyACount) {
  Log log{LogThrottle(5, 60, 40)};
  // i / 200 gives seconds 0 to 9, all inside one 60-second window.
  for (int i = 0; i < 2000; ++i) log.line("10.0.0.1", i / 200);  // 2,000 in 10 s
  EXPECT_EQ(log.lines, 5);
  log.tick(30);
  EXPECT_EQ(log.reported, 0u) << "the window is not over yet";
  log.tick(60);
  EXPECT_EQ(log.lines, 6);
  EXPECT_EQ(log.reported, 1995u);
  EXPECT_EQ(log.throttle.pending(), 0u);
}

TEST(LogThrottle, TheCountComesBeforeTheNextWindowsFirstLine) {
  LogThrottle t(2, 60, 40);
  for (int i = 0; i < 5; ++i) t.admit("a", 0);
  // Burst 2 out of 5 leaves 3 out, and second 61 is past the window.
  LogThrottle::Verdict v = t.admit("a", 61);
  EXPECT_TRUE(v.write);
  EXPECT_EQ(v.left_out, 3u);
  EXPECT_TRUE(t.expired(62).empty()) << "reported once only";
}

TEST(LogThrottle, SourcesAreThrottledApartAndAllTogetherByTheOverallBurst) {
  LogThrottle t(5, 60, 40);
  EXPECT_TRUE(t.admit("a", 0).write);
  for (int i = 0; i < 10; ++i) t.admit("a", 0);
  EXPECT_TRUE(t.admit("b", 0).write) << "a's flood does not silence b";

  Log many{LogThrottle(5, 60, 40)};
  // Fifty sources with 5 lines each could write 250; the overall burst stops them at 40, leaving
  // 1960.
  for (int i = 0; i < 2000; ++i) many.line("10.0.0." + std::to_string(i % 50), 1);
  EXPECT_EQ(many.lines, 40);
  many.tick(61);
  EXPECT_EQ(many.reported, 1960u);
  EXPECT_LT(many.lines, 100);
}

TEST(LogThrottle, ForgottenSourcesKeepTheirCount) {
  LogThrottle t(1, 60, 1000, 4);
  for (int s = 0; s < 10; ++s)
    for (int i = 0; i < 3; ++i) t.admit("s" + std::to_string(s), s);
  // Ten sources each lose 2 of 3 lines.
  EXPECT_EQ(t.pending(), 20u);
  uint64_t total = 0;
  for (const auto& [source, n] : t.expired(200)) total += n;
  EXPECT_EQ(total, 20u);
}

}  // namespace
