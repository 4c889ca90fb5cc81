// keyboard - the local keyboard: standard input, raw while it is a terminal.
//
//   key_waiting - a key waits
//   read_key    - the next key byte without echo; function and cursor keys
//                 arrive as two keys, 0 and the PC scan code (F1: 0, 3Bh)
//   fd          - descriptor to wait on, -1 when there is none (or at end
//                 of input)
#pragma once
#include <cstdint>

namespace platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool key_waiting() = 0;
  virtual uint8_t read_key() = 0;
  virtual int fd() = 0;
};

Keyboard& keyboard();
void use_keyboard(Keyboard* k);  // nullptr: back to standard input
// (Both are in stream_keyboard.cpp: the real keyboard is a stream keyboard.)

}  // namespace platform
