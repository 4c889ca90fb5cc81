// Writing the wire trace.
#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/trace_line.h"
#include "platform/write_all.h"

namespace platform {
namespace trace_detail {

// Appends wire events to the trace file, which ready opens at first use. Outgoing bytes gather in
// held, under the time of the first, until 16 are there or flush is called; bytes and text call it
// before writing their own line, so the file keeps the order of events. Once fd is -1 the inline
// calls in the header stop before reaching this code.
Fd fd(-2);

namespace {

uint8_t held[TRACE_BYTES_PER_LINE];
size_t held_size = 0;
std::string held_time;
bool exit_hook = false;

void flush_at_exit() { flush(); }

bool ready() {
  if (fd.get() == -2) {
    const char* path = std::getenv("CORVANE_TRACE");
    if (!path || !*path) {
      fd.reset(-1);
    } else {
      fd.reset(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
      if (!fd) {
        fprintf(stderr, "CORVANE_TRACE %s: %s\n", path, strerror(errno));
        // -1 rather than -2 keeps later calls from trying again and repeating the message.
        fd.reset(-1);
      } else if (!exit_hook) {
        exit_hook = true;
        atexit(flush_at_exit);
      }
    }
  }
  return fd.valid();
}

void write_line(std::string line) {
  line += '\n';
  write_all(fd.get(), line.data(), line.size());
}

void emit(const std::string& time_text, const char* dir, const uint8_t* data, size_t size) {
  write_line(trace_line(time_text, dir, data, size, trace_ascii(data, size)));
}

}  // namespace

void flush() {
  if (!ready() || held_size == 0) return;
  emit(held_time, "out", held, held_size);
  held_size = 0;
}

void bytes(const char* dir, const uint8_t* data, size_t size) {
  if (!ready() || size == 0) return;
  flush();
  // One time for the whole call: 40 bytes give lines of 16, 16 and 8 with the same stamp.
  std::string t = trace_time();
  for (size_t at = 0; at < size; at += TRACE_BYTES_PER_LINE) {
    size_t n = size - at < TRACE_BYTES_PER_LINE ? size - at : TRACE_BYTES_PER_LINE;
    emit(t, dir, data + at, n);
  }
}

void out(const uint8_t* data, size_t size) {
  if (!ready()) return;
  for (size_t i = 0; i < size; ++i) {
    if (held_size == 0) held_time = trace_time();
    held[held_size++] = data[i];
    if (held_size == TRACE_BYTES_PER_LINE) flush();
  }
}

void text(const char* kind, const std::string& what, const uint8_t* data, size_t size) {
  if (!ready()) return;
  flush();
  // Words keep every byte but the controls, which would break the line.
  std::string words;
  words.reserve(what.size());
  // The cast keeps bytes from 0x80 up out of the control test where char is signed.
  for (char c : what) words += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '.' : c;
  write_line(trace_line(trace_time(), kind, data, size, words));
}

void snapshot(uint8_t bits, const char* who) { text("state", line_state_words(bits, who), &bits, 1); }

}  // namespace trace_detail

void trace_reopen() {
  // Before the reset, so held bytes still go to the old file.
  trace_detail::flush();
  trace_detail::fd.reset(-2);
  trace_detail::held_size = 0;
}

}  // namespace platform
