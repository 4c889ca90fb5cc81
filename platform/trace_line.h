// trace_line - the form of one trace text line, shared by the host's wire
// trace and the kernel's line traces. Part of the wire library
// (corvane_wire), so that every program (the kernel too, which links no
// other platform code) writes the same lines:
//
//   HH:MM:SS.mmm <kind> <hex bytes separated by blanks>  |text|
//
//   trace_time       - the time of day a line starts with, "HH:MM:SS.mmm",
//                      the machine's local time now (whatever clock is in
//                      use: a trace tells when things really happened)
//   trace_line       - one line without its newline; `text` goes between
//                      the bars as given
//   trace_ascii      - the printable ASCII of bytes, others as "."
//   line_state_words - a line-control snapshot in words: who, then RTS or
//                      rts (bit 0), DTR or dtr (bit 1), BREAK (bit 2)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

// A line holds at most this many bytes; more take further lines.
constexpr size_t TRACE_BYTES_PER_LINE = 16;

inline std::string trace_time() {
  int64_t ms = RealClock().wall_ms();
  time_t seconds = static_cast<time_t>(ms / 1000);
  tm parts{};
  localtime_r(&seconds, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

inline std::string trace_line(std::string_view clock, std::string_view kind, const uint8_t* bytes, size_t n,
                              std::string_view text) {
  std::string line;
  line.reserve(clock.size() + kind.size() + 3 * n + text.size() + 5);
  line += clock;
  line += ' ';
  line += kind;
  char hex[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    line += hex;
  }
  line += "  |";
  line += text;
  line += '|';
  return line;
}

inline std::string trace_ascii(const uint8_t* bytes, size_t n) {
  std::string ascii;
  ascii.reserve(n);
  for (size_t i = 0; i < n; ++i) ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  return ascii;
}

inline std::string line_state_words(uint8_t bits, std::string_view who) {
  std::string words(who);
  words += bits & 1 ? " RTS" : " rts";
  words += bits & 2 ? " DTR" : " dtr";
  if (bits & 4) words += " BREAK";
  return words;
}

}  // namespace platform
