#include "kernel/filters/terminal_keys.h"

#include <cstring>
#include <string_view>

namespace kernel {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t BS = 0x08;
constexpr uint8_t DEL = 0x7F;

// The ESC [ n ~ keys PC terminals send otherwise, by n.
struct TildeKey {
  std::string_view number;
  std::string_view pc;
};
// Laid out by hand: the codes of one key side by side.
// clang-format off
constexpr TildeKey TILDE_KEYS[] = {
    {"1", "\x1B[H"}, {"7", "\x1B[H"},  // Home
    {"4", "\x1B[K"}, {"8", "\x1B[K"},  // End
    {"2", "\x1B[@"},                   // Insert
    {"3", "\x7F"},                     // Delete
    {"5", "\x1B[V"},                   // PgUp
    {"6", "\x1B[U"},                   // PgDn
    // The function keys as PC terminals send them: F1 to F4 as ESC O P
    // to S, F5 on as the keypad's application codes, never with a "~".
    {"11", "\x1BOP"}, {"12", "\x1BOQ"}, {"13", "\x1BOR"}, {"14", "\x1BOS"},  // F1 to F4
    {"15", "\x1BOt"}, {"17", "\x1BOu"}, {"18", "\x1BOv"}, {"19", "\x1BOl"},  // F5 to F8
    {"20", "\x1BOw"}, {"21", "\x1BOx"}, {"23", "\x1BOy"}, {"24", "\x1BOz"},  // F9 to F12
};
// clang-format on

// The other final bytes that name a key PC terminals send otherwise:
// after ESC [ (End) and after ESC O (a cursor key in application mode).
struct LetterKey {
  uint8_t intro;
  uint8_t letter;
  std::string_view pc;
};
constexpr LetterKey LETTER_KEYS[] = {
    {'[', 'F', "\x1B[K"},  // End
    {'O', 'H', "\x1B[H"},  // Home
    {'O', 'F', "\x1B[K"},  // End
};

size_t put(uint8_t* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

// A byte outside any sequence.
size_t text_byte(TerminalKeys& k, uint8_t b, int64_t now, uint8_t* out) {
  if (b == ESC) {
    k.held[0] = ESC;
    k.count = 1;
    k.since = now;
    return 0;
  }
  *out = b == DEL ? BS : b;
  return 1;
}

// ESC [ and its parameters have ended in "~".
size_t tilde_key(const TerminalKeys& k, uint8_t* out) {
  std::string_view number(reinterpret_cast<const char*>(k.held) + 2, k.count - 2u);
  for (const TildeKey& t : TILDE_KEYS)
    if (t.number == number) return put(out, t.pc);
  return 0;  // a key PC terminals lack: dropped whole
}

// ESC [ or ESC O, nothing between, and then `letter`: the PC key, if it
// is one that differs, or nothing.
const LetterKey* letter_key(const TerminalKeys& k, uint8_t letter) {
  if (k.count != 2) return nullptr;
  for (const LetterKey& l : LETTER_KEYS)
    if (l.intro == k.held[1] && l.letter == letter) return &l;
  return nullptr;
}

}  // namespace

bool keys_held(const TerminalKeys& k) { return k.count > 0; }

int64_t held_keys_due(const TerminalKeys& k) { return k.since + KEY_HOLD_MS; }

size_t release_held_keys(TerminalKeys& k, uint8_t* out) {
  size_t n = k.count;
  std::memcpy(out, k.held, n);
  k.count = 0;
  return n;
}

size_t translate_keys(TerminalKeys& k, const uint8_t* in, size_t n, int64_t now, uint8_t* out) {
  size_t w = 0;
  if (keys_held(k) && now >= held_keys_due(k)) w += release_held_keys(k, out);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (k.count == 0) {
      w += text_byte(k, b, now, out + w);
    } else if (k.count == 1) {
      // After ESC: only ESC [ and ESC O may become another key.
      if (b == '[' || b == 'O') {
        k.held[k.count++] = b;
      } else {
        w += release_held_keys(k, out + w);
        w += text_byte(k, b, now, out + w);
      }
    } else if (k.held[1] == 'O') {
      // ESC O and one byte: Home and End are translated, the rest (F1 to
      // F4, the arrows) goes on as it came.
      if (const LetterKey* l = letter_key(k, b)) {
        w += put(out + w, l->pc);
        k.count = 0;
      } else if (b >= 0x20 && b <= 0x7E) {
        w += release_held_keys(k, out + w);
        out[w++] = b;
      } else {
        w += release_held_keys(k, out + w);
        w += text_byte(k, b, now, out + w);
      }
    } else if (b >= 0x20 && b <= 0x3F && k.count < KEY_HELD_MAX) {
      k.held[k.count++] = b;  // a parameter or intermediate byte
    } else if (b >= 0x40 && b <= 0x7E) {
      // The final byte: a "~" key is translated or dropped, any other
      // sequence goes on whole.
      if (b == '~') {
        w += tilde_key(k, out + w);
        k.count = 0;
      } else if (const LetterKey* l = letter_key(k, b)) {
        w += put(out + w, l->pc);
        k.count = 0;
      } else {
        w += release_held_keys(k, out + w);
        out[w++] = b;
      }
    } else {
      // Not a key's sequence (a control byte, or too long): as it came.
      w += release_held_keys(k, out + w);
      w += text_byte(k, b, now, out + w);
    }
  }
  return w;
}

}  // namespace kernel
