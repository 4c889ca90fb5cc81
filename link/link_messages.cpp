/*
 * Takes one kernel message into the shared buffer, overwriting whatever it held, and unpacks the
 * type and line.
 */
#include "link/link_messages.h"

#include "bbs/kernel_services.h"
#include "link/link_state.h"
#include "records/le.h"

namespace pellomir {

Received receive_message(uint16_t channel) {
  uint8_t* m = link_state.message;
  m[0] = m[1] = m[2] = m[3] = 0;
  uint16_t length = bbs::msg_receive(channel, m, bbs::MESSAGE_ROOM);
  Received r;
  if (length == 0 || length == bbs::MSG_CALL_AGAIN || length < 2) return r;
  r.taken = true;
  r.type = records::get_u16(m);
  r.line = records::get_u16(m + 2);
  return r;
}

}  // namespace pellomir
