// Keys from the local keyboard and the port, the caller's time account and
// the input forms every screen uses.
#include "host/term/input.h"

#include <cstdint>

#include "host/data/caller_record.h"
#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "host/term/local_screen.h"
#include "host/term/markup.h"
#include "host/term/port_driver.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/wait.h"
#include "records/control_bytes.h"

namespace host {

bool echo_off = false;

namespace {

// The out-of-time announcement is made once per wait: the wait in the
// waiting loop that called key_ready (wait_count) ends only for something
// new, a byte, the line or the next second, not for the keys that wait.
bool announced = false;
uint64_t announced_in_wait = 0;

void announce_out_of_time() {
  if (!announced || announced_in_wait != platform::wait_count()) {
    print_markup("\n^%dYou are out of time for today!", config.text_color.get());
    put_remote(CTRL_END);
    announced = true;
    announced_in_wait = platform::wait_count();
  }
  platform::leave_waiting(true);
}

}  // namespace

void reset_input() {
  platform::leave_waiting(false);
  echo_off = false;
  announced = false;
  announced_in_wait = 0;
}

uint8_t get_key() {
  platform::Keyboard& kb = platform::keyboard();
  if (kb.key_waiting()) return kb.read_key();
  return port_receive();
}

bool key_ready() {
  int64_t now = platform::clock().now();
  if (in_session && now > static_cast<int64_t>(last_tick) + 60) {
    caller.time = static_cast<int16_t>(caller.time - 1);
    last_tick = static_cast<int32_t>(now);
  }
  if (in_session && caller.time < 1) {
    announce_out_of_time();
    return false;
  }
  if (carrier_lost()) return false;
  if (platform::keyboard().key_waiting()) return true;
  if (!local_mode && (port_status() & 0x0100) != 0) return true;
  return false;
}

bool wait_key() {
  for (;;) {
    if (key_ready()) return true;
    if (update_clock()) continue;
    if (carrier_lost()) return false;
    give_up_slice();
  }
}

bool ask_yes_no() {
  for (;;) {
    if (!wait_key()) return false;
    uint8_t k = fold_upper(get_key());
    if (k == 'Y') return true;
    if (k == 'N') return false;
  }
}

void input_line(char* buffer, uint16_t max) {
  uint16_t length = 0;
  for (;;) {
    if (!wait_key()) break;
    uint8_t k = get_key();
    // BS or DEL: terminals send either for Backspace.
    if (k == 0x08 || k == 0x7F) {
      if (length == 0) continue;
      print_markup("\b \b");
      --length;
      continue;
    }
    if (k == 0x0D) {
      if (length == 0) {
        buffer[0] = '\0';
        return;
      }
      break;
    }
    if (length < max) {
      buffer[length++] = static_cast<char>(k);
      if (!echo_off) put_both(k);
    }
    if (length >= max) break;
  }
  buffer[length] = '\0';
}

}  // namespace host
