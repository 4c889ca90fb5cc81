// key_mapper - turns what a terminal sends for function and cursor keys
// into the PC's two-key form: 0, then the scan code (F1: 0, 3Bh).
//
// Known are the sequences of xterm, VT100/VT220, the Linux console, rxvt
// and tmux/screen: ESC O P..S, ESC [ 11~..24~, ESC [ [ A..E, ESC [ A..D,
// ESC O A..D, ESC [ H/F, ESC O H/F, ESC [ 1~..8~ (modifier parameters such
// as ESC [ 1;5A are ignored). The Backspace key's DEL (7Fh) becomes BS.
// A complete sequence that names no key is dropped; ESC followed by a byte
// that starts no sequence is ESC and that byte.
//
//   feed    - one byte from the terminal; the keys it completes are
//             appended to `out`
//   pending - a sequence has begun and is not complete
//   timeout - nothing followed in time: what is pending becomes plain keys
//             (a lone ESC is ESC)
#pragma once
#include <cstdint>
#include <deque>
#include <string>

namespace platform {

// PC scan codes of the keys the mapper knows.
namespace scan {
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40, F7 = 0x41, F8 = 0x42, F9 = 0x43,
                  F10 = 0x44, F11 = 0x85, F12 = 0x86;
constexpr uint8_t HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, RIGHT = 0x4D, END = 0x4F, DOWN = 0x50, PGDN = 0x51,
                  INS = 0x52, DEL = 0x53;
}  // namespace scan

class KeyMapper {
 public:
  void feed(uint8_t b, std::deque<uint8_t>& out);
  bool pending() const { return !seq_.empty(); }
  void timeout(std::deque<uint8_t>& out);

 private:
  void finish(std::deque<uint8_t>& out, uint8_t code);
  std::string seq_;  // the bytes of the sequence so far, ESC first
};

}  // namespace platform
