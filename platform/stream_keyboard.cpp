// The local keyboard: standard input, raw while it is a terminal, with the
// terminal's key sequences mapped to PC scan codes; bytes as they are when
// standard input is a pipe or file.
#include "platform/stream_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace platform {

bool StreamKeyboard::key_waiting() {
  pump(0);
  if (keys_.empty() && mapper_.pending()) {
    // ESC alone, or the start of a sequence whose rest is on the way.
    if (!pump(ESCAPE_WAIT_MS) && mapper_.pending()) mapper_.timeout(keys_);
  }
  return !keys_.empty();
}

uint8_t StreamKeyboard::read_key() {
  while (keys_.empty()) {
    if (eof_) {
      if (!mapper_.pending()) return 0;
      mapper_.timeout(keys_);
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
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

bool StreamKeyboard::pump(int wait_ms) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, wait_ms);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  uint8_t buf[256];
  ssize_t got;
  do got = ::read(fd_, buf, sizeof buf);
  while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // End of input (or a terminal that hung up): nothing more will come.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      eof_ = true;
      if (mapper_.pending()) mapper_.timeout(keys_);
    }
    return false;
  }
  for (ssize_t i = 0; i < got; ++i) {
    if (map_keys_)
      mapper_.feed(buf[i], keys_);
    else
      keys_.push_back(buf[i]);
  }
  return true;
}

namespace {

Keyboard& real_keyboard() {
  // Never destroyed: the exit handlers may still run after static destructors.
  static StreamKeyboard* k = new StreamKeyboard(STDIN_FILENO, terminal_make_raw());
  return *k;
}

Keyboard* current = nullptr;

}  // namespace

Keyboard& keyboard() { return current ? *current : real_keyboard(); }
void use_keyboard(Keyboard* k) { current = k; }

}  // namespace platform
