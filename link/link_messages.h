// Receiving a Kernel message into the link's message buffer.
#pragma once
#include <cstdint>

namespace pellomir {

struct Received {
  bool taken = false;  // a message of at least its type was taken
  uint16_t type = 0;
  uint16_t line = 0;  // 0 when the message is shorter than its header
};

// Takes the next message of the channel (room 1000) into the message
// buffer. Nothing is taken when the kernel had none or asks to call again.
Received receive_message(uint16_t channel);

}  // namespace pellomir
