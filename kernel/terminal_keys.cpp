#include "kernel/terminal_keys.h"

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
constexpr TildeKey TILDE_KEYS[] = {
    {"1", "\x1B[H"}, {"7", "\x1B[H"},  // Home
    {"4", "\x1B[K"}, {"8", "\x1B[K"},  // End
    {"2", "\x1B[@"},                   // Insert
    {"3", "\x7F"},                     // Delete
    {"5", "\x1B[V"},                   // PgUp
    {"6", "\x1B[U"},                   // PgDn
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
      // After ESC: only ESC [ may become another key.
      if (b == '[') {
        k.held[k.count++] = b;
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
