// moment_text - when something happened, as the sysop reads it in a
// listing: its local time of day ("13:05:09") when it was today, else its
// date ("2024-05-01"), followed by the time of day when `with_time` is
// set ("2024-05-01 13:05:09"). `when` and `now` are seconds since the
// epoch. Header-only, part of the wire library, so that the kernel's
// console and the tools show a moment alike.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

inline std::string moment_text(int64_t when, int64_t now, bool with_time) {
  std::time_t t = static_cast<std::time_t>(when), n = static_cast<std::time_t>(now);
  std::tm then{}, today{};
  localtime_r(&t, &then);
  localtime_r(&n, &today);
  bool same_day = then.tm_year == today.tm_year && then.tm_yday == today.tm_yday;
  char text[32];
  std::strftime(text, sizeof text, same_day ? "%H:%M:%S" : with_time ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &then);
  return text;
}

}  // namespace platform
