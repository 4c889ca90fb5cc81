// The BBS's date and time encodings in its user records.
//
// Day number (16-bit unsigned): days counted with 1 January 1900 as day 1;
// 0 means no date. Every year whose offset from 1900 is divisible by 4 has
// 366 days, 1900 included, so day 60 is 29 February 1900. The calendar runs
// through 4 June 2079, the last date a 16-bit day number holds (65535).
//
// Time word (16-bit): hour * 128 + minute.
#pragma once
#include <cstdint>
#include <optional>

namespace pellomir {

struct Date {
  int year;   // e.g. 2019
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// Years covered, as offsets from 1900: 0 (1900) to LAST_YEAR_OFFSET (2079).
constexpr int LAST_YEAR_OFFSET = 179;

// encode_day_number - the day number of a date. A year of 1900 or later is
// taken as its offset from 1900, a smaller one as the offset itself. A date
// that no 16-bit day number holds (after 4 June 2079, a month outside 1 to
// 12, a result below 1) gives 0.
uint16_t encode_day_number(int year, int month, int day);

// decode_day_number - the date of a day number; no result for 0.
std::optional<Date> decode_day_number(uint16_t n);

// The hour (bits 7 to 11) and the minute (bits 0 to 5) of a time word.
struct TimeOfDay {
  int hour;
  int minute;
};
TimeOfDay decode_time_word(uint16_t word);

}  // namespace pellomir
