/*
 * Holds the messages waiting for tasks: one init queue shared by all tasks and one input queue for
 * each line. reset_channels sizes the input queues and must come before their use. Posting, taking
 * and clearing publish an input queue's new length to the shared tables, where tasks read it.
 */
#include "kernel/lines/channels.h"

#include "bbs/kernel_message.h"
#include "kernel/lines/tables.h"

namespace kernel {

Channels channels;

namespace {
void publish(uint16_t line);
}

void reset_channels(uint16_t line_count) {
  channels = Channels{};
  channels.input.resize(line_count);
  for (uint16_t line = 0; line < line_count; ++line) publish(line);
}

bool channel_line(uint16_t channel, uint16_t& line, bool& output) {
  if (channel < 2) return false;
  line = static_cast<uint16_t>((channel - 2) / 2);
  output = (channel - 2) % 2 == 1;
  return line < channels.input.size();
}

namespace {

// The count a task reads from the shared tables for an input channel.
void publish(uint16_t line) {
  if (tables.header && line < tables.line_count() && line < channels.input.size())
    tables.ring(line)->messages.store(static_cast<uint32_t>(channels.input[line].size()), std::memory_order_release);
}

void publish(const std::deque<Message>* q) {
  // The line is the queue's place in channels.input; the init queue has no published count.
  if (q && q != &channels.init) publish(static_cast<uint16_t>(q - channels.input.data()));
}

// A message without an addressee is visible only to its sender, until channel_address_pending
// addresses it.
bool visible(const Message& m, uint16_t task) { return m.addressee == task || (m.addressee == 0 && m.sender == task); }

std::deque<Message>* queue_of(uint16_t channel) {
  if (channel == bbs::CHANNEL_INIT) return &channels.init;
  uint16_t line;
  bool output;
  if (!channel_line(channel, line, output) || output) return nullptr;
  return &channels.input[line];
}

}  // namespace

// False when the channel takes no messages or its queue is full.
bool channel_post(uint16_t channel, Message m) {
  std::deque<Message>* q = queue_of(channel);
  if (!q || q->size() >= CHANNEL_DEPTH) return false;
  q->push_back(std::move(m));
  publish(q);
  return true;
}

uint16_t channel_waiting(uint16_t channel, uint16_t task) {
  std::deque<Message>* q = queue_of(channel);
  if (!q) return 0;
  if (channel != bbs::CHANNEL_INIT) return static_cast<uint16_t>(q->size() > 0xFFFD ? 0xFFFD : q->size());
  uint16_t n = 0;
  for (const Message& m : *q)
    if (visible(m, task) && n < 0xFFFD) ++n;
  return n;
}

bool channel_take(uint16_t channel, uint16_t task, Message& out) {
  std::deque<Message>* q = queue_of(channel);
  if (!q) return false;
  for (auto it = q->begin(); it != q->end(); ++it) {
    if (channel == bbs::CHANNEL_INIT && !visible(*it, task)) continue;
    out = std::move(*it);
    // Erasing makes the iterator invalid, so the loop must end here.
    q->erase(it);
    publish(q);
    return true;
  }
  return false;
}

int channel_address_pending(uint16_t sender, uint16_t addressee) {
  int n = 0;
  for (Message& m : channels.init)
    if (m.addressee == 0 && m.sender == sender) {
      m.addressee = addressee;
      ++n;
    }
  return n;
}

int channel_drop_task(uint16_t task) {
  int n = 0;
  for (auto it = channels.init.begin(); it != channels.init.end();) {
    if (visible(*it, task)) {
      it = channels.init.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

void channel_clear_input(uint16_t line) {
  if (line < channels.input.size()) channels.input[line].clear();
  publish(line);
}

}  // namespace kernel
