/*
 * Appends timestamped event lines to one line's trace file, with every formatted line built by the
 * platform's trace_line. Keys typed at a password prompt only raise a counter, and the byte, state
 * and note writers flush that counter before their own line, so events stay in order. Without an
 * open file the writers do nothing, and each one flushes the stream after writing.
 */
#include "kernel/base/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "kernel/base/log.h"
#include "platform/fd.h"
#include "platform/trace_line.h"

namespace kernel {

bool trace_open(Trace& t, const std::string& dir, int line) {
  std::string path = dir + "/line" + std::to_string(line) + ".trace";
  // Append mode keeps what earlier runs wrote; mode 0600 lets only the owner read a newly created
  // file.
  platform::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return false;
  t.file = fdopen(fd.get(), "a");
  if (!t.file) return false;
  // The stream owns the descriptor now and closes it with itself.
  fd.release();
  return true;
}

void trace_close(Trace& t) {
  // Must come before fclose, or a pending key count would be lost.
  trace_flush_keys(t);
  if (t.file) std::fclose(t.file);
  t.file = nullptr;
}

void trace_secret_key(Trace& t) {
  if (t.file) ++t.secret_keys;
}

void trace_flush_keys(Trace& t) {
  if (!t.file || t.secret_keys == 0) return;
  std::string text = "password, " + std::to_string(t.secret_keys) + (t.secret_keys == 1 ? " byte" : " bytes");
  // The line carries the time of this flush, not of the keystrokes.
  t.secret_keys = 0;
  std::fprintf(t.file, "%s\n", trace_format(clock_text(true), "in", nullptr, 0, text).c_str());
  std::fflush(t.file);
}

std::string trace_format(const std::string& clock, const char* kind, const uint8_t* bytes, size_t n,
                         const std::string& text) {
  return platform::trace_line(clock, kind, bytes, n, text);
}

void trace_bytes(Trace& t, const char* direction, const uint8_t* bytes, size_t n) {
  if (!t.file) return;
  trace_flush_keys(t);
  std::string clock = clock_text(true);
  // With 16 bytes per line, 40 bytes become pieces of 16, 16 and 8 under one clock time; n = 0
  // writes no line.
  for (size_t at = 0; at < n; at += platform::TRACE_BYTES_PER_LINE) {
    size_t k = std::min(n - at, platform::TRACE_BYTES_PER_LINE);
    std::string ascii = platform::trace_ascii(bytes + at, k);
    std::fprintf(t.file, "%s\n", trace_format(clock, direction, bytes + at, k, ascii).c_str());
  }
  std::fflush(t.file);
}

void trace_state(Trace& t, uint8_t snapshot, const char* who) {
  if (!t.file) return;
  trace_flush_keys(t);
  std::string text = platform::line_state_words(snapshot, who);
  std::fprintf(t.file, "%s\n", trace_format(clock_text(true), "state", &snapshot, 1, text).c_str());
  std::fflush(t.file);
}

void trace_note(Trace& t, const std::string& text) {
  if (!t.file) return;
  trace_flush_keys(t);
  std::fprintf(t.file, "%s\n", trace_format(clock_text(true), "note", nullptr, 0, text).c_str());
  std::fflush(t.file);
}

}  // namespace kernel
