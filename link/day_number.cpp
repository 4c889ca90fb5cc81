#include "link/day_number.h"

#include <array>

namespace pellomir {
namespace {

// Start of each year as the day count before its 1 January:
// 365 * i + ceil(i / 4) for year 1900 + i.
constexpr std::array<int32_t, LAST_YEAR_OFFSET + 1> make_year_starts() {
  std::array<int32_t, LAST_YEAR_OFFSET + 1> starts{};
  for (int i = 0; i <= LAST_YEAR_OFFSET; ++i) starts[i] = 365 * i + (i + 3) / 4;
  return starts;
}
constexpr auto YEAR_STARTS = make_year_starts();
static_assert(YEAR_STARTS[118] == 43100 && YEAR_STARTS[119] == 43465);
static_assert(YEAR_STARTS[LAST_YEAR_OFFSET] + 155 == 65535);  // 4 June 2079

constexpr int MONTH_LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int month_length(int offset, int month_index) {
  if (month_index == 1 && offset % 4 == 0) return 29;
  return MONTH_LENGTHS[month_index];
}

}  // namespace

uint16_t encode_day_number(int year, int month, int day) {
  int offset = year >= 1900 ? year - 1900 : year;
  if (offset < 0 || offset > LAST_YEAR_OFFSET || month < 1 || month > 12) return 0;
  int32_t n = YEAR_STARTS[offset] + day;
  for (int m = 0; m < month - 1; ++m) n += month_length(offset, m);
  if (n < 1 || n > 65535) return 0;
  return static_cast<uint16_t>(n);
}

std::optional<Date> decode_day_number(uint16_t n) {
  if (n == 0) return std::nullopt;
  int32_t r = n - 1;
  int y = 0;
  while (y < LAST_YEAR_OFFSET && YEAR_STARTS[y + 1] <= r) ++y;
  r -= YEAR_STARTS[y];
  int m = 0;
  while (m < 11 && r >= month_length(y, m)) {
    r -= month_length(y, m);
    ++m;
  }
  return Date{1900 + y, m + 1, static_cast<int>(r) + 1};
}

TimeOfDay decode_time_word(uint16_t word) {
  return TimeOfDay{(word >> 7) & 31, word & 63};
}

}  // namespace pellomir
