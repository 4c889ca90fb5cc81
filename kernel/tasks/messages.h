// Where a Kernel message goes once a task (or the kernel) sends it:
// channel 0 and the output channels are read by the kernel at once,
// channel 1 and the input channels queue it for a task.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kernel {

// `sender` is a task id or 0 for the kernel; `sender_line` the line it
// runs on, for the log.
void deliver_message(uint16_t sender, uint16_t sender_line, uint16_t channel, const uint8_t* bytes, size_t n);
// A header-only message (type and line) from the kernel.
void send_kernel_message(uint16_t channel, uint16_t type, uint16_t line);

}  // namespace kernel
