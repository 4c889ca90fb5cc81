/*
 * Appends timestamped records of a line's bytes, control states and notes to a per-line text file.
 * Secret keys are only counted; the count is written out before the next record or at close, so it
 * keeps its place in the order. Without an open file the writers do nothing, and each record is
 * flushed as it is made.
 */
#include "kernel/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include "kernel/log.h"

namespace kernel {

bool trace_open(Trace& t, const std::string& dir, int line) {
  std::string path = dir + "/line" + std::to_string(line) + ".trace";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  t.file = fdopen(fd, "a");
  if (!t.file) {
    // A failed fdopen leaves the descriptor with its caller.
    close(fd);
    return false;
  }
  return true;
}

void trace_close(Trace& t) {
  // Must come before the file is closed, or a pending count would be lost.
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
  t.secret_keys = 0;
  std::fprintf(t.file, "%s\n", trace_format(clock_text(true), "in", nullptr, 0, text).c_str());
  std::fflush(t.file);
}

std::string trace_format(const std::string& clock, const char* kind, const uint8_t* bytes, size_t n,
                         const std::string& text) {
  std::string s = clock + " " + kind;
  for (size_t i = 0; i < n; ++i) {
    // A space, two digits and the terminating null fill this exactly.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    s += hex;
  }
  s += "  |" + text + "|";
  return s;
}

void trace_bytes(Trace& t, const char* direction, const uint8_t* bytes, size_t n) {
  if (!t.file) return;
  trace_flush_keys(t);
  // Read once, so all rows of one call carry the same time: 20 bytes give rows of 16 and 4.
  std::string clock = clock_text(true);
  for (size_t at = 0; at < n; at += 16) {
    size_t k = n - at < 16 ? n - at : 16;
    std::string ascii;
    for (size_t i = 0; i < k; ++i) {
      uint8_t b = bytes[at + i];
      ascii += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
    std::fprintf(t.file, "%s\n", trace_format(clock, direction, bytes + at, k, ascii).c_str());
  }
  std::fflush(t.file);
}

void trace_state(Trace& t, uint8_t snapshot, const char* who) {
  if (!t.file) return;
  trace_flush_keys(t);
  // Capitals mean the bit is set: 1 gives "RTS dtr".
  std::string text = std::string(who) + (snapshot & 1 ? " RTS" : " rts") + (snapshot & 2 ? " DTR" : " dtr") +
                     (snapshot & 4 ? " BREAK" : "");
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
