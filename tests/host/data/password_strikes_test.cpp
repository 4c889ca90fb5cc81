// The day's wrong sysop passwords per caller name: the file's lines, the
// day each count runs for, and what is kept of other names.
#include "host/data/password_strikes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t T0 = 1766400000;
constexpr int64_t DAY = host::PASSWORD_DAY_SECONDS;

TEST(PasswordStrikes, ANamesCountRunsForADayFromItsFirstFailure) {
  host::Strikes s;
  std::string text = host::with_strike("", "Sam Guesser", T0, s);
  EXPECT_EQ(text, std::to_string(T0) + " 1 Sam Guesser\n");
  EXPECT_EQ(s.count, 1);
  text = host::with_strike(text, "SAM GUESSER", T0 + 100, s);  // letters folded
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.first, T0);
  EXPECT_EQ(text, std::to_string(T0) + " 2 SAM GUESSER\n");  // the name as last given
  const struct {
    int64_t at;
    int count;
  } reads[] = {{T0, 2}, {T0 + DAY - 1, 2}, {T0 + DAY, 0}, {T0 - 1, 0}};  // a clock set back: none
  for (const auto& r : reads) EXPECT_EQ(host::strikes_in(text, "sam guesser", r.at).count, r.count) << r.at - T0;
  // Once the day is over the count starts again.
  text = host::with_strike(text, "Sam Guesser", T0 + DAY, s);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.first, T0 + DAY);
}

TEST(PasswordStrikes, OtherNamesAreKeptUntilTheirDayIsOverAndBadLinesDropped) {
  const std::string text = std::to_string(T0 - DAY) + " 5 Old Caller\n" +  // over
                           std::to_string(T0 - 10) + " 3 Ann Caller\n" +   //
                           "garbage\n" +                                   //
                           std::to_string(T0) + " 0 Zero Count\n" +        //
                           std::to_string(T0) + " 4 \n" +                  // no name
                           std::to_string(T0) + " 2 Bob  Two Blanks\n" +   //
                           std::to_string(T0) + " 7 Cut Off";              // no line end
  EXPECT_EQ(host::strikes_in(text, "Ann Caller", T0).count, 3);
  EXPECT_EQ(host::strikes_in(text, "Old Caller", T0).count, 0);
  EXPECT_EQ(host::strikes_in(text, "Bob  Two Blanks", T0).count, 2);
  EXPECT_EQ(host::strikes_in(text, "Cut Off", T0).count, 0);
  host::Strikes s;
  EXPECT_EQ(host::with_strike(text, "Eve\nEvil", T0, s), std::to_string(T0 - 10) + " 3 Ann Caller\n" +
                                                             std::to_string(T0) + " 2 Bob  Two Blanks\n" +
                                                             std::to_string(T0) + " 1 Eve?Evil\n");
}

}  // namespace
