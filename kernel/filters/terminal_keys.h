// The keys of the terminals that draw UTF-8 (xterm and its kind) turned
// into what PC ANSI terminals send, so that the link, the hosts and the
// doors see one set of keys. Only what those terminals send differently is
// changed:
//
//   DEL (Backspace)           BS
//   ESC [ 1 ~ and ESC [ 7 ~   ESC [ H   (Home)
//   ESC [ 4 ~ and ESC [ 8 ~   ESC [ K   (End)
//   ESC [ 2 ~                 ESC [ @   (Insert)
//   ESC [ 3 ~                 DEL       (Delete)
//   ESC [ 5 ~                 ESC [ V   (PgUp)
//   ESC [ 6 ~                 ESC [ U   (PgDn)
//   ESC [ F, ESC O F          ESC [ K   (End)
//   ESC O H                   ESC [ H   (Home)
//   ESC [ 11 ~ to 14 ~        ESC O P to ESC O S   (F1 to F4)
//   ESC [ 15 ~, 17 ~ to 21 ~  ESC O t, u, v, l, w, x   (F5 to F10)
//   ESC [ 23 ~, 24 ~          ESC O y, ESC O z   (F11, F12)
//
// Any other ESC [ ... ~ key (the keys with Shift or Ctrl, a paste's
// brackets) is dropped whole: the link takes every "~" from a caller for
// its abort key, so it would arrive broken. Every other byte and sequence
// passes as it is (the arrows, ESC O P to S, a cursor position report); a
// bare "~" too.
//
// A sequence cut between two reads is held until its end comes, or until
// KEY_HOLD_MS have passed since its first byte; then it goes on as it is
// (an ESC alone is the Escape key). A pure state machine: the caller of
// these passes the time in.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kernel {

constexpr int64_t KEY_HOLD_MS = 50;
// At most this many bytes are held; a longer sequence goes on as it is.
constexpr size_t KEY_HELD_MAX = 16;

struct TerminalKeys {
  uint8_t held[KEY_HELD_MAX] = {};
  uint8_t count = 0;
  int64_t since = 0;  // when the first held byte came
};

// Writes the translated bytes of `in` to `out`, which has room for
// n + KEY_HELD_MAX bytes, and returns how many were written. Bytes held
// for KEY_HOLD_MS or longer by `now` go out first, as they are.
size_t translate_keys(TerminalKeys& k, const uint8_t* in, size_t n, int64_t now, uint8_t* out);

// Whether bytes are held, and from when on they are due.
bool keys_held(const TerminalKeys& k);
int64_t held_keys_due(const TerminalKeys& k);

// The held bytes as they are (room for KEY_HELD_MAX); nothing is held
// afterwards. Returns how many were written.
size_t release_held_keys(TerminalKeys& k, uint8_t* out);

}  // namespace kernel
