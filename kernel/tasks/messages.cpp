/*
 * Routes one message to where its channel leads. deliver_message reads the type and line at the
 * front of the bytes, then acts at once on the log channel and on output channels, or copies the
 * message into the channel's queue and tells the waiting tasks. What cannot be delivered is logged
 * and dropped, and the sender gets no result back. send_kernel_message takes the same path with
 * sender 0.
 */
#include "kernel/tasks/messages.h"

#include <string>

#include "bbs/kernel_message.h"
#include "kernel/lines/channels.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/tasks/tasks.h"
#include "records/le.h"

namespace kernel {
namespace {

std::string sender_text(uint16_t sender) {
  auto it = tasks.find(sender);
  // Decided before the iterator is used, so the kernel is named whatever the registry holds. A
  // task that has already left the registry is still named, by its number.
  if (sender == 0) return "the kernel";
  if (it == tasks.end()) return "task " + std::to_string(sender);
  return task_label(it->second);
}

std::string payload_text(const uint8_t* bytes, size_t n) {
  // The text starts after the two-byte type and two-byte line. The test also keeps n - 4 from
  // wrapping on a shorter message.
  return n > 4 ? printable_text(bytes + 4, n - 4) : std::string();
}

// Text for a caller's screen: each CR that no LF follows gets one.
std::string screen_text(const uint8_t* bytes, size_t n) {
  std::string s;
  // Ends at the first NUL or after n bytes, so the text needs no terminator. "A\rB" becomes
  // "A\r\nB", "A\r\n" stays as it is, and a CR in last place gets its LF without a read past the
  // end.
  for (size_t i = 0; i < n && bytes[i] != 0; ++i) {
    s += static_cast<char>(bytes[i]);
    if (bytes[i] == '\r' && (i + 1 >= n || bytes[i + 1] != '\n')) s += '\n';
  }
  return s;
}

void log_channel_message(uint16_t sender, uint16_t sender_line, uint16_t type, uint16_t line, const uint8_t* bytes,
                         size_t n) {
  // The line named in the message wins; the sender's own line stands in when that one is not
  // valid.
  int shown = valid_line(line) ? line : sender_line;
  std::string who = sender_text(sender);
  switch (type) {
    case bbs::MSG_LOG: log_line(shown, "%s: %s", who.c_str(), payload_text(bytes, n).c_str()); return;
    case bbs::MSG_LINK_ACTIVE: log_line(shown, "link active (%s)", who.c_str()); return;
    case bbs::MSG_LINK_LEAVING:
      // The link's record no longer shows a link, so that one can be
      // loaded there again at once.
      log_line(shown, "link leaving (%s); line record cleared", who.c_str());
      if (valid_line(line)) reset_line_record(line);
      return;
    case bbs::MSG_LINK_ENDS: log_line(shown, "link ends (%s)", who.c_str()); return;
    default: log_line(sender_line, "%s sent message type %u (line %u) to channel 0; dropped", who.c_str(), type, line);
  }
}

void output_channel_message(uint16_t sender, uint16_t sender_line, uint16_t target, uint16_t type, const uint8_t* bytes,
                            size_t n) {
  // Indexed without a check here: target must be a line that channel_line has filled in.
  Line& l = lines[target];
  std::string who = sender_text(sender);
  switch (type) {
    case bbs::MSG_TEXT:
      if (!l.host && l.up) {
        if (n > 4) line_output_text(target, screen_text(bytes + 4, n - 4));
      } else {
        log_line(target, "text for the line's user from %s: %s", who.c_str(), payload_text(bytes, n).c_str());
      }
      return;
    case bbs::MSG_STOP:
      // The bridge starts: the line's input now goes to whoever reads it.
      log_line(target, "input handed over (%s)", who.c_str());
      trace_note(l.trace, "input handed to " + who);
      // Set before the hook runs, so that the hook finds the new reader in place.
      l.input_taken_by = sender;
      if (!l.host && !l.tasks.empty() && caller_line_hooks().input_taken) caller_line_hooks().input_taken(target);
      return;
    case bbs::MSG_LOADER_DONE:
      log_line(target, "%s is done with the line", who.c_str());
      l.input_taken_by = 0;
      // Unlike the hand-over above, this hook is called even when the line has no tasks.
      if (!l.host && caller_line_hooks().given_back) caller_line_hooks().given_back(target);
      return;
    default:
      log_line(sender_line, "%s sent message type %u to the output channel of line %u; dropped", who.c_str(), type,
               target);
  }
}

}  // namespace

void deliver_message(uint16_t sender, uint16_t sender_line, uint16_t channel, const uint8_t* bytes, size_t n) {
  std::string who = sender_text(sender);
  if (n < 2) {
    log_line(sender_line, "%s sent a message of %zu bytes (no type) to channel %u; dropped", who.c_str(), n, channel);
    return;
  }
  uint16_t type = records::get_u16(bytes);
  uint16_t line = n >= 4 ? records::get_u16(bytes + 2) : 0;
  if (channel == bbs::CHANNEL_LOG) {
    log_channel_message(sender, sender_line, type, line, bytes, n);
    return;
  }
  uint16_t target = 0;
  bool output = false;
  // The init channel skips the look-up, so `output` stays false and its message goes to the queue
  // below.
  if (channel != bbs::CHANNEL_INIT && !channel_line(channel, target, output)) {
    log_line(sender_line, "%s sent message type %u to channel %u, which does not exist; dropped", who.c_str(), type,
             channel);
    return;
  }
  if (output) {
    output_channel_message(sender, sender_line, target, type, bytes, n);
    return;
  }
  Message m;
  m.bytes.assign(bytes, bytes + n);
  m.sender = sender;
  if (!channel_post(channel, std::move(m))) {
    log_line(sender_line, "channel %u is full (%zu messages); message type %u from %s dropped", channel, CHANNEL_DEPTH,
             type, who.c_str());
    return;
  }
  // Comes after the post, so that a task looking again finds the message in the queue.
  tasks_channel_posted(channel, 0);
}

void send_kernel_message(uint16_t channel, uint16_t type, uint16_t line) {
  uint8_t m[4];
  records::put_u16(m, type);
  records::put_u16(m + 2, line);
  deliver_message(0, line, channel, m, sizeof m);
}

}  // namespace kernel
