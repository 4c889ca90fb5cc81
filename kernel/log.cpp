/*
 * Formats the kernel's messages and prints them to standard output, one line each: time, speaker,
 * text. Each line is flushed at once, so it is out before the kernel goes on.
 */
#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/trace_line.h"

namespace kernel {
namespace {

void log_with(const char* who, const char* format, va_list args) {
  char text[1200];
  // A longer message is cut to 1199 bytes and a closing zero.
  vsnprintf(text, sizeof text, format, args);
  std::printf("%s %s: %s\n", clock_text(false).c_str(), who, text);
  std::fflush(stdout);
}

}  // namespace

// The log's time is a trace line's without its milliseconds.
std::string clock_text(bool millis) {
  std::string text = platform::trace_time();
  if (!millis) text.resize(text.find('.'));
  return text;
}

void log_kernel(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_with("kernel", format, args);
  va_end(args);
}

void log_line(int line, const char* format, ...) {
  char who[16];
  std::snprintf(who, sizeof who, "line %d", line);
  va_list args;
  va_start(args, format);
  log_with(who, format, args);
  va_end(args);
}

// Stops at the first zero byte or after limit input bytes, whichever comes first.
std::string printable_text(const uint8_t* bytes, size_t n, size_t limit) {
  std::string s;
  for (size_t i = 0; i < n && i < limit && bytes[i] != 0; ++i) {
    uint8_t b = bytes[i];
    // The backslash is escaped too, as \x5C, so an escape in the result can't be mistaken for
    // typed text.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      s += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s;
}

}  // namespace kernel
