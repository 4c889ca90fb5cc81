// fake_keyboard - keys queued by a test.
#pragma once
#include <deque>
#include <string>
#include "platform/keyboard.h"

namespace platform {

class FakeKeyboard : public Keyboard {
 public:
  bool key_waiting() override { return !keys.empty(); }
  // An empty queue gives 0 at once, just as a queued zero byte does; only key_waiting tells them
  // apart.
  uint8_t read_key() override {
    if (keys.empty()) return 0;
    uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  // FakePort's waits count a negative descriptor as never readable, so queued keys don't end them.
  int fd() override { return -1; }
  void type(const std::string& s) {
    for (unsigned char c : s) keys.push_back(c);
  }
  std::deque<uint8_t> keys;
};

}  // namespace platform
