// The BBS's date and time encodings in its user records, as the link reads
// them for the user-information block.
//
// Day number (16-bit unsigned): days counted with 1 January 1900 as day 1;
// 0 means no date. Every year whose offset from 1900 is divisible by 4 has
// 366 days, 1900 included, so day 60 is 29 February 1900. The calendar runs
// through 4 June 2079, the last date a 16-bit day number holds (65535). It
// is the calendar of bbs/day_number.h, by which the kernel writes the
// records.
//
// Time word (16-bit): hour * 128 + minute.
#pragma once
#include <cstdint>
#include <optional>

#include "bbs/day_number.h"

namespace pellomir {

using Date = bbs::Date;

// encode_day_number - the day number of a date; 0 when no 16-bit day number
// holds it (before 1900, after 4 June 2079, a month outside 1 to 12 or a
// day outside its month).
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
