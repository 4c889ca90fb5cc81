// Message channels. Channel 0 is the kernel's log, channel 1 the
// initialisation channel, and line L has input channel 2 + 2L (to the
// line's task) and output channel 3 + 2L (to the line's user). Channel 0
// and the output channels are read by the kernel itself as messages
// arrive; channel 1 and the input channels queue messages for tasks.
//
// Channel 1 is shared by every task that starts, so each of its messages
// has an addressee: the kernel addresses the initialisation message it
// makes to the task it is starting, and a message a task sends there is
// addressed to the next program that task loads (until then only its
// sender can see it, and take it back). A task sees, in order, the
// messages addressed to it and the unaddressed ones it sent itself.
#pragma once
#include <cstdint>
#include <cstddef>
#include <deque>
#include <vector>

namespace kernel {

constexpr uint16_t input_channel_of(uint16_t line) { return static_cast<uint16_t>(2 + 2 * line); }
constexpr uint16_t output_channel_of(uint16_t line) { return static_cast<uint16_t>(3 + 2 * line); }
// The line of an input or output channel; false for 0, 1 and unknown ones.
bool channel_line(uint16_t channel, uint16_t& line, bool& output);

struct Message {
  std::vector<uint8_t> bytes;
  uint16_t sender = 0;     // task id, 0 for the kernel
  uint16_t addressee = 0;  // channel 1 only: task id, 0 for none yet
};

struct Channels {
  std::deque<Message> init;                // channel 1
  std::vector<std::deque<Message>> input;  // input channel of each line
};

extern Channels channels;
void reset_channels(uint16_t line_count);

// Most messages one channel holds; a message beyond them is refused.
constexpr size_t CHANNEL_DEPTH = 256;

// Queues a message on channel 1 or an input channel; false when the
// channel is full or queues nothing.
bool channel_post(uint16_t channel, Message m);
// Count of messages the task may take from the channel.
uint16_t channel_waiting(uint16_t channel, uint16_t task);
// Takes the first message the task may take; false when none.
bool channel_take(uint16_t channel, uint16_t task, Message& out);
// Channel 1: the sender's unaddressed messages go to `addressee`;
// returns how many did.
int channel_address_pending(uint16_t sender, uint16_t addressee);
// Channel 1: drops what a gone task left there (messages to it, and
// messages it sent that no program took); returns how many.
int channel_drop_task(uint16_t task);
void channel_clear_input(uint16_t line);

}  // namespace kernel
