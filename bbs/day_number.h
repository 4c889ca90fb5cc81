// The BBS's date and time encodings as its user records hold them.
//
// Day number (16-bit unsigned): days counted with 1 January 1900 as day 1;
// 0 means no date. Every year whose offset from 1900 is divisible by 4 has
// 366 days (1900 included), so day 60 is 29 February 1900. The calendar
// runs on past 2019 by the same rule to 4 June 2079 (day 65535).
//
// Time word (16-bit): hour * 128 + minute.
#pragma once
#include <cstdint>

namespace bbs {

constexpr int DAY_NUMBER_LAST_YEAR = 2079;

// Days before 1 January of year 1900 + offset.
constexpr int32_t day_number_year_start(int offset) { return 365 * offset + (offset + 3) / 4; }

constexpr int day_number_month_length(int offset, int month) {
  constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && offset % 4 == 0 ? 29 : lengths[month - 1];
}

// encode_day_number - the day number of a date, 0 when no 16-bit day
// number holds it (before 1900, after 4 June 2079, a month outside 1 to 12
// or a day outside its month).
constexpr uint16_t encode_day_number(int year, int month, int day) {
  int offset = year - 1900;
  if (offset < 0 || year > DAY_NUMBER_LAST_YEAR || month < 1 || month > 12) return 0;
  if (day < 1 || day > day_number_month_length(offset, month)) return 0;
  int32_t n = day_number_year_start(offset) + day;
  for (int m = 1; m < month; ++m) n += day_number_month_length(offset, m);
  return n > 65535 ? 0 : static_cast<uint16_t>(n);
}

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

// decode_day_number - the date of a day number; false for 0.
constexpr bool decode_day_number(uint16_t n, Date& date) {
  if (n == 0) return false;
  int32_t r = n - 1;
  int y = 0;
  while (day_number_year_start(y + 1) <= r) ++y;
  r -= day_number_year_start(y);
  int m = 1;
  while (m < 12 && r >= day_number_month_length(y, m)) r -= day_number_month_length(y, m++);
  date = Date{1900 + y, m, static_cast<int>(r) + 1};
  return true;
}

constexpr uint16_t encode_time_word(int hour, int minute) {
  return static_cast<uint16_t>(((hour & 31) << 7) | (minute & 63));
}

static_assert(encode_day_number(1900, 2, 29) == 60);
static_assert(encode_day_number(1900, 3, 1) == 61);
static_assert(encode_day_number(2000, 1, 1) == 36526);
static_assert(encode_day_number(2019, 12, 2) == 43801);
static_assert(encode_day_number(2079, 6, 4) == 65535);
static_assert(encode_day_number(2079, 6, 5) == 0);
static_assert(encode_time_word(9, 5) == 1157);

}  // namespace bbs
