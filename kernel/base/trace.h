// Per-line trace files (--trace DIR): DIR/line<N>.trace, one event per
// text line in the form of the host's wire trace:
//   HH:MM:SS.mmm <in|out|state|note> <hex bytes separated by spaces>  |ascii|
// "in" is what arrived from the line's far end (after telnet decoding or
// the cable's framing), "out" what the line sends (before encoding), at
// most 16 bytes per text line; "state" a line-control snapshot (bit 0 RTS,
// bit 1 DTR, bit 2 break) with its meaning as the text; "note" an event in
// words with no bytes. Keys typed at a password prompt show as their
// count only: "in  |password, N bytes|".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kernel {

struct Trace {
  FILE* file = nullptr;
  size_t secret_keys = 0;  // keys read at a password prompt, not yet written
};

// Opens DIR/line<N>.trace for appending; false (and no trace) on failure.
bool trace_open(Trace& t, const std::string& dir, int line);
void trace_close(Trace& t);
void trace_bytes(Trace& t, const char* direction, const uint8_t* bytes, size_t n);
void trace_state(Trace& t, uint8_t snapshot, const char* who);
void trace_note(Trace& t, const std::string& text);
// A key read at a password prompt: counted, never shown. Consecutive ones
// become one line, "in  |password, N bytes|", written before the next
// event (or at trace_flush_keys).
void trace_secret_key(Trace& t);
void trace_flush_keys(Trace& t);

// One trace text line (without the newline), for tests.
std::string trace_format(const std::string& clock, const char* kind, const uint8_t* bytes, size_t n,
                         const std::string& text);

}  // namespace kernel
