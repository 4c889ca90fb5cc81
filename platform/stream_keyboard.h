// stream_keyboard - keys read from a descriptor (standard input for the
// real keyboard). From a terminal the key sequences are mapped (see
// key_mapper.h) and a lone ESC is ESC once ESCAPE_WAIT_MS pass without a
// follower; from a pipe or file every byte is a key. At end of input fd()
// is -1 so that nothing waits on it, and read_key returns 0.
#pragma once
#include <cstdint>
#include <deque>

#include "platform/key_mapper.h"
#include "platform/keyboard.h"

namespace platform {

constexpr int ESCAPE_WAIT_MS = 50;

class StreamKeyboard : public Keyboard {
 public:
  StreamKeyboard(int fd, bool map_keys) : fd_(fd), map_keys_(map_keys) {}
  bool key_waiting() override;
  uint8_t read_key() override;
  int fd() override { return eof_ ? -1 : fd_; }

 private:
  // Read what the descriptor holds, waiting up to wait_ms for the first
  // byte. True when something was read.
  bool pump(int wait_ms);

  int fd_;
  bool map_keys_;
  bool eof_ = false;
  KeyMapper mapper_;
  std::deque<uint8_t> keys_;
};

}  // namespace platform
