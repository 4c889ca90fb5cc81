/*
 * Builds the link's outgoing messages in the one buffer `link_state.message`: type in bytes 0 and
 * 1, line in bytes 2 and 3, text from byte 4. Received messages use the same buffer, so whatever
 * is needed from one must be copied out before anything here runs.
 */
#include "link/link_output.h"

#include <cstdarg>
#include <cstdio>

#include "bbs/kernel_services.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "records/le.h"

namespace pellomir {
namespace {

// Formats into the message buffer after a 4-byte header and returns the
// text length; the text is cut to what the buffer holds.
uint16_t format_text(const char* format, va_list args) {
  char* text = reinterpret_cast<char*>(link_state.message + 4);
  size_t room = MESSAGE_BUFFER_SIZE - 4;
  int n = std::vsnprintf(text, room, format, args);
  if (n < 0) {
    text[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the uncut text would have. Room is 1021, so a text of 2000
  // characters gives 1020, and with header and zero byte the message fills exactly 1025 bytes.
  return static_cast<uint16_t>(static_cast<size_t>(n) < room ? n : room - 1);
}

void put_header(uint16_t type, uint16_t line) {
  records::put_u16(link_state.message, type);
  records::put_u16(link_state.message + 2, line);
}

}  // namespace

void send_header(uint16_t channel, uint16_t type, uint16_t line) {
  put_header(type, line);
  bbs::msg_send(channel, link_state.message, 4);
}

void log_message(const char* format, ...) {
  if (link_state.verbose == 0) return;
  va_list args;
  va_start(args, format);
  uint16_t length = format_text(format, args);
  va_end(args);
  put_header(bbs::MSG_LOG, link_state.caller_line);
  // The 5 is the 4-byte header plus the text's terminating zero.
  bbs::msg_send(bbs::CHANNEL_LOG, link_state.message, static_cast<uint16_t>(length + 5));
}

void line_printf(int direct, uint16_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint16_t length = format_text(format, args);
  va_end(args);
  if (direct) {
    // The port gets the bare text, without header or terminating zero.
    for (uint16_t i = 0; i < length; ++i) bbs::line_send(line, link_state.message[4 + i]);
    return;
  }
  bbs::LineRecord* record = line_record(line);
  if (record == nullptr) return;
  put_header(bbs::MSG_TEXT, line);
  bbs::msg_send(record->output_channel.get_unsigned(), link_state.message, static_cast<uint16_t>(length + 5));
}

void busy_reply(uint16_t line) {
  bbs::LineRecord* record = line_record(line);
  if (record == nullptr) return;
  line_printf(0, line, "%s", IN_USE_TEXT);
  // The text is sent first, so it is already on its way when the waiting task runs again.
  bbs::wake_task(record->task.get_unsigned());
}

std::string time_text(const platform::LocalTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d %s", t.hour, t.minute, t.second, t.hour < 12 ? "am" : "pm");
  return buffer;
}

void unload() {
  send_header(bbs::CHANNEL_LOG, bbs::MSG_LINK_LEAVING, link_state.own_line);
  std::string when = time_text(platform::clock().local_time());
  log_message("Pellomire in line %d removed from memory at %s.", link_state.own_line, when.c_str());
  send_header(bbs::CHANNEL_LOG, bbs::MSG_LINK_ENDS, link_state.own_line);
  // This only sets the flag; control returns to the caller, and `request_loop` leaves at its next
  // test.
  link_state.ended = true;
}

}  // namespace pellomir
