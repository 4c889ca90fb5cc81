/*
 * Checks the 16-bit day numbers and packed time words against fixed values and across the whole
 * day range. A day number counts from 1 for 1 January 1900, and 0 stands for no date in both
 * directions. The table pins known dates, and the round trip then ties decoding and encoding
 * together for the numbers between them.
 */
#include "link/day_number.h"

#include <gtest/gtest.h>

namespace pellomir {
namespace {

struct DayCase {
  uint16_t n;
  Date date;
};

// Day numbers against their dates: the leap day of 1900, the turn of the
// century, the last date the old table reached and the end of 16-bit days.
const DayCase DAY_CASES[] = {
    {1, {1900, 1, 1}},     {31, {1900, 1, 31}},     {32, {1900, 2, 1}},      {60, {1900, 2, 29}},
    {61, {1900, 3, 1}},    {366, {1900, 12, 31}},   {367, {1901, 1, 1}},     {36525, {1999, 12, 31}},
    {36526, {2000, 1, 1}}, {36585, {2000, 2, 29}},  {43466, {2019, 1, 1}},   {43801, {2019, 12, 2}},
    {43831, {2020, 1, 1}}, {46378, {2026, 12, 22}}, {65380, {2078, 12, 31}}, {65381, {2079, 1, 1}},
    {65535, {2079, 6, 4}},
};

TEST(DayNumber, DecodesAndEncodesKnownDates) {
  for (const auto& c : DAY_CASES) {
    auto d = decode_day_number(c.n);
    // ASSERT leaves the test here, so an empty result is never dereferenced below.
    ASSERT_TRUE(d.has_value()) << c.n;
    EXPECT_EQ(d->year, c.date.year) << c.n;
    EXPECT_EQ(d->month, c.date.month) << c.n;
    EXPECT_EQ(d->day, c.date.day) << c.n;
    EXPECT_EQ(encode_day_number(c.date.year, c.date.month, c.date.day), c.n);
  }
}

TEST(DayNumber, EveryDayNumberRoundTrips) {
  uint16_t previous_year = 1900;
  // The counter is 32 bits wide because a uint16_t would wrap from 65535 to 0 and the loop would
  // never end.
  for (uint32_t n = 1; n <= 65535; ++n) {
    auto d = decode_day_number(static_cast<uint16_t>(n));
    ASSERT_TRUE(d.has_value()) << n;
    ASSERT_GE(d->day, 1);
    ASSERT_LE(d->month, 12);
    ASSERT_GE(d->year, previous_year);
    previous_year = static_cast<uint16_t>(d->year);
    ASSERT_EQ(encode_day_number(d->year, d->month, d->day), n);
  }
}

TEST(DayNumber, ZeroHasNoDate) { EXPECT_FALSE(decode_day_number(0).has_value()); }

TEST(DayNumber, DatesNoDayNumberHoldsGiveZero) {
  EXPECT_EQ(encode_day_number(2079, 6, 5), 0);
  // This would be day 65745, which cut to 16 bits is 209, so a plain truncation shows here; 5
  // June, day 65536, would wrap to 0 anyway.
  EXPECT_EQ(encode_day_number(2079, 12, 31), 0);
  EXPECT_EQ(encode_day_number(2080, 1, 1), 0);
  EXPECT_EQ(encode_day_number(2019, 0, 1), 0);
  EXPECT_EQ(encode_day_number(2019, 13, 1), 0);
  EXPECT_EQ(encode_day_number(1900, 1, 0), 0);
  EXPECT_EQ(encode_day_number(1899, 12, 31), 0);
}

// 1900 counts as a leap year here, unlike in the Gregorian calendar.
TEST(DayNumber, LeapYearsAreEveryFourthFrom1900) {
  EXPECT_EQ(encode_day_number(2000, 3, 1) - encode_day_number(2000, 2, 28), 2);
  EXPECT_EQ(encode_day_number(2019, 3, 1) - encode_day_number(2019, 2, 28), 1);
  EXPECT_EQ(encode_day_number(2076, 3, 1) - encode_day_number(2076, 2, 28), 2);
}

TEST(TimeWord, HourAndMinute) {
  auto t = decode_time_word(1157);  // 9 * 128 + 5
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 5);
  t = decode_time_word(23 * 128 + 59);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  // Bits outside the two fields are ignored.
  t = decode_time_word(0xF000 | (7 << 7) | 0x40 | 3);
  // 0x40 is bit 6, between the fields: a minute read with it would be 67.
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.minute, 3);
}

}  // namespace
}  // namespace pellomir
