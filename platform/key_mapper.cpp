// Terminal key sequences to PC scan codes.
#include "platform/key_mapper.h"

namespace platform {
namespace {

constexpr size_t MAX_SEQUENCE = 16;

// ESC [ <n> ~
uint8_t tilde_key(int n) {
  switch (n) {
    case 1:
    case 7: return scan::HOME;
    case 2: return scan::INS;
    case 3: return scan::DEL;
    case 4:
    case 8: return scan::END;
    case 5: return scan::PGUP;
    case 6: return scan::PGDN;
    case 11: return scan::F1;
    case 12: return scan::F2;
    case 13: return scan::F3;
    case 14: return scan::F4;
    case 15: return scan::F5;
    case 17: return scan::F6;
    case 18: return scan::F7;
    case 19: return scan::F8;
    case 20: return scan::F9;
    case 21: return scan::F10;
    case 23: return scan::F11;
    case 24: return scan::F12;
    default: return 0;
  }
}

// The final letter of ESC [ ... x or ESC O x.
uint8_t letter_key(uint8_t c) {
  switch (c) {
    case 'A': return scan::UP;
    case 'B': return scan::DOWN;
    case 'C': return scan::RIGHT;
    case 'D': return scan::LEFT;
    case 'H': return scan::HOME;
    case 'F': return scan::END;
    case 'P': return scan::F1;
    case 'Q': return scan::F2;
    case 'R': return scan::F3;
    case 'S': return scan::F4;
    default: return 0;
  }
}

// ESC [ [ x (Linux console F1 to F5).
uint8_t linux_key(uint8_t c) {
  if (c >= 'A' && c <= 'E') return static_cast<uint8_t>(scan::F1 + (c - 'A'));
  return 0;
}

}  // namespace

void KeyMapper::finish(std::deque<uint8_t>& out, uint8_t code) {
  if (code != 0) {
    out.push_back(0);
    out.push_back(code);
  }
  seq_.clear();
}

void KeyMapper::timeout(std::deque<uint8_t>& out) {
  for (unsigned char c : seq_) out.push_back(c);
  seq_.clear();
}

void KeyMapper::feed(uint8_t b, std::deque<uint8_t>& out) {
  if (seq_.empty()) {
    if (b == 0x1B)
      seq_.push_back(static_cast<char>(b));
    else
      out.push_back(b == 0x7F ? 0x08 : b);
    return;
  }
  seq_.push_back(static_cast<char>(b));
  if (seq_.size() == 2) {
    if (b == '[' || b == 'O') return;
    // ESC and a byte that starts no sequence: both are keys (ESC ESC keeps
    // the second one waiting).
    seq_.pop_back();
    out.push_back(0x1B);
    seq_.clear();
    feed(b, out);
    return;
  }
  char intro = seq_[1];
  if (intro == 'O') {
    // SS3: one letter (digits of a modifier may come first, as in ESC O 5 P).
    if (b >= '0' && b <= '9' && seq_.size() < MAX_SEQUENCE) return;
    finish(out, letter_key(b));
    return;
  }
  // CSI.
  if (seq_.size() == 3 && b == '[') return;  // ESC [ [ x
  if (seq_.size() == 4 && seq_[2] == '[') {
    finish(out, linux_key(b));
    return;
  }
  if ((b >= 0x30 && b <= 0x3F) || (b >= 0x20 && b <= 0x2F)) {
    if (seq_.size() >= MAX_SEQUENCE) seq_.clear();  // runaway: drop it
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    if (b == '~') {
      int n = 0;
      for (size_t i = 2; i < seq_.size() && seq_[i] >= '0' && seq_[i] <= '9'; ++i) n = n * 10 + (seq_[i] - '0');
      finish(out, tilde_key(n));
    } else {
      finish(out, letter_key(b));
    }
    return;
  }
  // A control byte inside a sequence: the sequence is dropped, the byte is a key.
  seq_.clear();
  feed(b, out);
}

}  // namespace platform
