/*
 * Day numbers go through the BBS's shared calendar; time words are unpacked here by shift and
 * mask.
 */
#include "link/day_number.h"

namespace pellomir {

uint16_t encode_day_number(int year, int month, int day) { return bbs::encode_day_number(year, month, day); }

std::optional<Date> decode_day_number(uint16_t n) {
  Date d;
  if (!bbs::decode_day_number(n, d)) return std::nullopt;
  return d;
}

// 1709 is 13 * 128 + 45, so it gives 13:45.
TimeOfDay decode_time_word(uint16_t word) { return TimeOfDay{(word >> 7) & 31, word & 63}; }

}  // namespace pellomir
