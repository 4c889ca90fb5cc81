// The wait for the initialisation message that the link and the loader
// both start with.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bbs {

// Clears the buffer, then takes messages from channel 1 into it until it
// holds a type-7 message (an InitMessage at its start): true. False when
// nothing waits and the last message taken was a type 8. Yields whenever
// nothing waits or the kernel asks to call again. Each receive passes
// MESSAGE_ROOM, or the buffer's size when that is smaller.
bool wait_for_init(uint8_t* buffer, size_t size);

}  // namespace bbs
