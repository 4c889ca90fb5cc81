// trace - the wire trace for sysops and tests. With CORVANE_TRACE=FILE
// every byte in and out of the port, the line-state changes and the
// hand-overs to programs are appended to FILE, one event a line:
//
//   14:03:07.215 in 41 FF 0D  |A..|
//   14:03:07.230 out 48 69  |Hi|
//   14:03:07.231 state 03  |peer RTS DTR|
//   14:03:07.231 state  |carrier on|
//   14:03:07.500 note  |run program: DOOR.BAT|
//
// Bytes are hex, then two blanks and the printable ASCII between bars
// (others as "."); a state line carries the snapshot byte and its meaning,
// a note only its text (the form the kernel's line traces use too).
// Consecutive outgoing bytes share a line (at most 16); any other event or
// a wait ends it. Unset, every call is one test.
//
//   trace_in, trace_out - bytes received from / sent to the wire
//   trace_snapshot      - a line-state snapshot of "host" or "peer"
//   trace_state         - a change of the line in words (connected, carrier)
//   trace_note          - anything else worth a line (hand-overs)
//   trace_flush         - write the outgoing bytes held for the line
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fd.h"

namespace platform {

namespace trace_detail {
extern Fd fd;  // -1 off, -2 not yet looked at, else the open trace file
void bytes(const char* dir, const uint8_t* data, size_t size);
void out(const uint8_t* data, size_t size);
void text(const char* kind, const std::string& what, const uint8_t* data = nullptr, size_t size = 0);
void snapshot(uint8_t bits, const char* who);
void flush();
}  // namespace trace_detail

inline bool trace_on() { return trace_detail::fd.get() != -1; }
inline void trace_in(const uint8_t* data, size_t size) {
  if (trace_detail::fd.get() != -1) trace_detail::bytes("in", data, size);
}
inline void trace_out(const uint8_t* data, size_t size) {
  if (trace_detail::fd.get() != -1) trace_detail::out(data, size);
}
inline void trace_snapshot(uint8_t bits, const char* who) {
  if (trace_detail::fd.get() != -1) trace_detail::snapshot(bits, who);
}
inline void trace_state(const std::string& what) {
  if (trace_detail::fd.get() != -1) trace_detail::text("state", what);
}
inline void trace_note(const std::string& what) {
  if (trace_detail::fd.get() != -1) trace_detail::text("note", what);
}
inline void trace_flush() {
  if (trace_detail::fd.get() != -1) trace_detail::flush();
}
// Look at CORVANE_TRACE again (tests that set it after start).
void trace_reopen();

}  // namespace platform
