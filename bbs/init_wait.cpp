/*
 * Polls channel 1 with the caller's buffer as the loop's only state: its first word decides
 * whether to go on.
 */
#include "bbs/init_wait.h"

#include <cstring>

#include "bbs/kernel_message.h"
#include "bbs/kernel_services.h"
#include "records/le.h"

namespace bbs {

bool wait_for_init(uint8_t* buffer, size_t size) {
  if (size < sizeof(MessageHeader)) return false;
  // Zeroed so that stale bytes cannot read as type 7 or 8 before the first receive.
  std::memset(buffer, 0, size);
  uint16_t room = size < MESSAGE_ROOM ? static_cast<uint16_t>(size) : MESSAGE_ROOM;
  while (records::get_u16(buffer) != MSG_INIT) {
    if (msg_waiting(CHANNEL_INIT)) {
      if (msg_receive(CHANNEL_INIT, buffer, room) == MSG_CALL_AGAIN) yield_task();
    } else if (records::get_u16(buffer) == MSG_STOP) {
      return false;
    } else {
      yield_task();
    }
  }
  return true;
}

}  // namespace bbs
