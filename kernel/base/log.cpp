#include "kernel/base/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "kernel/base/clock.h"
#include "platform/log_throttle.h"
#include "platform/trace_line.h"

namespace kernel {
namespace {

// The first five refusals of a source in ten seconds, and forty of all
// sources together, are written: a flood costs the log a few lines and a
// count every ten seconds, and the count comes soon after it.
constexpr int64_t REFUSAL_WINDOW_SECONDS = 10;
platform::LogThrottle refusals(5, REFUSAL_WINDOW_SECONDS, 40);

void report_left_out(const std::string& source, uint64_t n) {
  std::printf("%s kernel: %llu more turned-away call%s from %s left out of the log\n", clock_text(false).c_str(),
              static_cast<unsigned long long>(n), n == 1 ? "" : "s", source.c_str());
}

void log_with(const char* who, const char* format, va_list args) {
  char text[1200];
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

void log_refusal(const std::string& source, const char* format, ...) {
  platform::LogThrottle::Verdict v = refusals.admit(source, now_ms() / 1000);
  if (v.left_out > 0) report_left_out(source, v.left_out);
  if (v.write) {
    va_list args;
    va_start(args, format);
    log_with("kernel", format, args);
    va_end(args);
  } else if (v.left_out > 0) {
    std::fflush(stdout);
  }
}

void log_timers(int64_t now, int64_t& next) {
  if (refusals.pending() == 0) return;
  auto reports = refusals.expired(now / 1000);
  for (const auto& [source, n] : reports) report_left_out(source, n);
  if (!reports.empty()) std::fflush(stdout);
  // A source's ten seconds end on a whole second.
  if (refusals.pending() > 0) next = std::min(next, (now / 1000 + 1) * 1000);
}

std::string printable_text(const uint8_t* bytes, size_t n, size_t limit) {
  std::string s;
  for (size_t i = 0; i < n && i < limit && bytes[i] != 0; ++i) {
    uint8_t b = bytes[i];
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
