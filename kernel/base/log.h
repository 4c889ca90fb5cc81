// The kernel's log on standard output: one line per event, with the time
// of day and the line it concerns ("13:05:09 line 4: ...", or "kernel:"
// when no line is concerned). Texts from tasks are shown with their
// unprintable bytes as \xNN.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kernel {

void log_kernel(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A connection turned away at the connect (a full BBS, too many calls
// from one address, a caller who is not an allowed peer): one line as
// log_kernel writes it, but per source only the first five of ten seconds
// (platform/log_throttle.h); the rest are counted, and the count goes in
// the log ("N more turned-away calls from SOURCE left out of the log")
// before the source's next line, or from log_timers once its ten seconds
// are over.
void log_refusal(const std::string& source, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reports the counts of refusals whose minute is over; `now` in the
// loop's milliseconds.
void log_timers(int64_t now, int64_t& next);

// A text safe to print: at most `limit` bytes of it, stopping at a zero
// byte, unprintable bytes as \xNN.
std::string printable_text(const uint8_t* bytes, size_t n, size_t limit = 400);

// "HH:MM:SS" or "HH:MM:SS.mmm" of the local time now.
std::string clock_text(bool millis);

}  // namespace kernel
