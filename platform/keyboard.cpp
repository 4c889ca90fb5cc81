// The local keyboard: standard input, raw while it is a terminal, with the
// terminal's key sequences mapped to PC scan codes; bytes as they are when
// standard input is a pipe or file.
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/key_mapper.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// How long the rest of an escape sequence may take to arrive.
constexpr int ESCAPE_WAIT_MS = 50;

class StdinKeyboard : public Keyboard {
 public:
  StdinKeyboard() { tty_ = terminal_make_raw(); }

  bool key_waiting() override {
    pump(0);
    if (keys_.empty() && mapper_.pending()) {
      // ESC alone, or the start of a sequence whose rest is on the way.
      if (!pump(ESCAPE_WAIT_MS) && mapper_.pending()) mapper_.timeout(keys_);
    }
    return !keys_.empty();
  }

  uint8_t read_key() override {
    while (keys_.empty()) {
      if (eof_) {
        if (mapper_.pending()) {
          mapper_.timeout(keys_);
          continue;
        }
        return 0;
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int n = ::poll(&p, 1, mapper_.pending() ? ESCAPE_WAIT_MS : -1);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 && mapper_.pending()) {
        mapper_.timeout(keys_);
        continue;
      }
      pump(0);
    }
    uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
  }

  int fd() override { return eof_ ? -1 : STDIN_FILENO; }

 private:
  // Read what standard input holds, waiting up to wait_ms for the first
  // byte. True when something was read.
  bool pump(int wait_ms) {
    if (eof_) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n;
    do n = ::poll(&p, 1, wait_ms);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    uint8_t buf[256];
    ssize_t got;
    do got = ::read(STDIN_FILENO, buf, sizeof buf);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) eof_ = true;
      return false;
    }
    for (ssize_t i = 0; i < got; ++i) {
      if (tty_)
        mapper_.feed(buf[i], keys_);
      else
        keys_.push_back(buf[i]);
    }
    return true;
  }

  bool tty_ = false;
  bool eof_ = false;
  KeyMapper mapper_;
  std::deque<uint8_t> keys_;
};

Keyboard& real_keyboard() {
  // Never destroyed: the exit handlers may still run after static destructors.
  static StdinKeyboard* k = new StdinKeyboard;
  return *k;
}

Keyboard* current = nullptr;

}  // namespace

Keyboard& keyboard() { return current ? *current : real_keyboard(); }
void use_keyboard(Keyboard* k) { current = k; }

}  // namespace platform
