/*
 * Builds one finished line per event and writes it to standard output. Both logging entries turn
 * their variable arguments into a va_list and hand it to log_with, which adds the time and the
 * tag. Callers holding raw bytes from a task or peer pass them through printable_text first and
 * log the result as a string argument.
 */
#include "kernel/log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace kernel {
namespace {

void log_with(const char* who, const char* format, va_list args) {
  char text[1200];
  // Longer texts are cut to 1199 characters, as vsnprintf stops at the buffer's size and still
  // ends the string.
  vsnprintf(text, sizeof text, format, args);
  std::printf("%s %s: %s\n", clock_text(false).c_str(), who, text);
  std::fflush(stdout);
}

}  // namespace

std::string clock_text(bool millis) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  localtime_r(&tv.tv_sec, &t);
  char text[32];
  if (millis)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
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

std::string printable_text(const uint8_t* bytes, size_t n, size_t limit) {
  std::string s;
  for (size_t i = 0; i < n && i < limit && bytes[i] != 0; ++i) {
    uint8_t b = bytes[i];
    // The backslash is escaped as well (\x5C), so a \xNN in the log stands for one byte and not
    // for four typed characters.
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
