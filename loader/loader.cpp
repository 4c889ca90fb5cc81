/*
 * Carries out one command for a BBS line: start a link on a host line, stop one, or connect the
 * caller to one that is available. The initialisation message must come first, as it supplies the
 * channels and the line table the rest relies on. Switches are then read in order, and the chosen
 * action talks to the link through its line record and input channel. Outgoing messages are built
 * in `send_buffer`, while `receive_buffer` keeps the initialisation message for `load_link` to
 * pass on.
 */
#include "loader/loader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbs/init_wait.h"
#include "bbs/kernel_services.h"
#include "loader/loader_state.h"
#include "records/le.h"

namespace loader {
namespace {

LoaderState& s = loader_state;

char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void put_header(uint16_t type, uint16_t line) {
  records::put_u16(s.send_buffer, type);
  records::put_u16(s.send_buffer + 2, line);
}

// Formats a text after the header into the send buffer; returns the
// message length (text + 5), the text cut to the buffer.
uint16_t put_text(const char* format, va_list args) {
  char* text = reinterpret_cast<char*>(s.send_buffer + 4);
  size_t room = BUFFER_SIZE - 4;
  int n = std::vsnprintf(text, room, format, args);
  // A text that does not fit is cut to `room - 1` characters, and a formatting error gives an
  // empty text, still sent with length 5.
  size_t length = n < 0 ? 0 : (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1);
  text[length] = '\0';
  return static_cast<uint16_t>(length + 5);
}

uint16_t put_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint16_t length = put_text(format, args);
  va_end(args);
  return length;
}

bbs::LineRecord* record(int line) {
  if (!in_range(line)) return nullptr;
  bbs::LineRecord* table = bbs::line_table_at(s.line_table);
  return table ? table + line : nullptr;
}

// A link showing the letter.
bool is_link(const bbs::LineRecord& r, char letter) {
  // The comparison is bounded by the field, so an activity that fills it without a zero byte is
  // not read past its end.
  return strncmp(r.activity, LINK_ACTIVITY, sizeof r.activity) == 0 && fold_upper(r.availability()) == letter;
}

}  // namespace

bool in_range(int line) { return line >= 0 && line < s.line_count; }

void log_message(const char* format, ...) {
  if (!s.verbose) return;
  put_header(bbs::MSG_LOG, s.own_line);
  va_list args;
  va_start(args, format);
  uint16_t length = put_text(format, args);
  va_end(args);
  bbs::msg_send(bbs::CHANNEL_LOG, s.send_buffer, length);
}

// Tells the kernel's side of this line that the loader is done, so it comes after any other
// message of the action.
void finish() {
  put_header(bbs::MSG_LOADER_DONE, s.own_line);
  bbs::msg_send(s.own_output_channel, s.send_buffer, 4);
}

bool wait_for_init() {
  if (!bbs::wait_for_init(s.receive_buffer, BUFFER_SIZE)) return false;
  const auto* init = reinterpret_cast<const bbs::InitMessage*>(s.receive_buffer);
  s.own_line = init->line.get_unsigned();
  s.own_input_channel = init->input_channel.get_unsigned();
  s.own_output_channel = init->output_channel.get_unsigned();
  s.user_table = init->user_table;
  s.line_table = init->line_table;
  s.line_count = init->line_count.get_unsigned();
  return true;
}

void kill_link() {
  if (s.target_line == -1) {
    log_message("Tarnwick error, no port given to kill.");
  } else if (bbs::LineRecord* r = record(s.target_line)) {
    // Only the 2-byte type is sent; the link's stop handling does not use a line number.
    records::put_u16(s.send_buffer, bbs::MSG_STOP);
    bbs::msg_send(r->input_channel.get_unsigned(), s.send_buffer, 2);
  }
  finish();
}

void load_link() {
  bbs::kernel_lock();
  bbs::LineRecord* r = record(s.target_line);
  if (r == nullptr || r->status.get() == bbs::STATUS_LINK_ACTIVE) {
    if (r != nullptr) log_message("Pellomire Already Active....");
    bbs::kernel_unlock();
    bbs::yield_task();
    finish();
    return;
  }
  char command[40];
  std::snprintf(command, sizeof command, "PELLOMIR.EXE %d %d", s.target_line, s.verbose ? 1 : 0);
  while (bbs::msg_waiting(bbs::CHANNEL_INIT)) bbs::yield_task();
  // Hands the loader's own initialisation message to the new link, whose `wait_for_init` needs one
  // to find the tables.
  bbs::msg_send(bbs::CHANNEL_INIT, s.receive_buffer, BUFFER_SIZE);
  int16_t result = bbs::load_program(command, 4, 1);
  if (result == 1) {
    while ((result = bbs::load_result()) == 0) bbs::yield_task();
    log_message("Loader returned a %d", result);
  }
  if (result < 0) {
    // The link did not start, so its initialisation message is taken back off the channel before
    // another program can read it.
    bbs::msg_receive(bbs::CHANNEL_INIT, s.send_buffer, bbs::MESSAGE_ROOM);
    log_message("Tarnwick Error, unable to load the pellomire.");
  }
  bbs::kernel_unlock();
  bbs::yield_task();
  finish();
}

// The first link in line order that is free or ending its last session
// (it serves the request once that is over). The choice is marked on the
// link inside the critical section, so a loader that searches next passes
// it over and takes the next one.
void request_link() {
  bbs::kernel_lock();
  bbs::LineRecord* found = nullptr;
  for (int line = 0; line < s.line_count && found == nullptr; ++line) {
    bbs::LineRecord* r = record(line);
    if (r != nullptr && (is_link(*r, bbs::LINK_FREE) || is_link(*r, bbs::LINK_ENDING))) found = r;
  }
  if (found != nullptr) found->availability() = bbs::LINK_REQUESTED;
  bbs::kernel_unlock();
  if (found == nullptr) {
    bbs::yield_task();
    put_header(bbs::MSG_TEXT, s.own_line);
    uint16_t length = put_text("%s", NOT_AVAILABLE_TEXT);
    bbs::msg_send(s.own_output_channel, s.send_buffer, length);
    return;
  }
  put_header(bbs::MSG_BRIDGE_REQUEST, s.own_line);
  bbs::msg_send(found->input_channel.get_unsigned(), s.send_buffer, 4);
  // The link wakes this line's task when the bridge ends or when it refuses the request, so
  // `finish` comes after either.
  bbs::wait_wake();
  finish();
}

void run_switches(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if ((a[0] != '-' && a[0] != '/') || a[1] == '\0') continue;
    switch (fold_upper(a[1])) {
      // The number must be attached: "/C5" gives 5, but "/C 5" gives 0 and the separate "5" is
      // skipped. The value wraps to signed 16 bits, so 65535 becomes -1, which `kill_link` takes
      // for no port.
      case 'C': s.target_line = static_cast<int16_t>(static_cast<uint16_t>(std::strtol(a + 2, nullptr, 10))); break;
      case 'D': s.verbose = true; break;
      // Acts at once, so /C and /D count only when they stand before /K. /L and /R merely record
      // the action, and the last one wins.
      case 'K': kill_link(); return;
      case 'L': s.action = Action::load; break;
      case 'R': s.action = Action::request; break;
      default: break;
    }
  }
  // A request searches for its own link and needs no target line, hence it goes before the range
  // check.
  if (s.action == Action::request) {
    request_link();
    return;
  }
  if (!in_range(s.target_line)) {
    log_message("Tarnwick Error, invalid port number.");
    finish();
    return;
  }
  load_link();
}

void run_loader(int argc, const char* const* argv) {
  // Without the message there is no output channel to report to, so `finish` is not called.
  if (!wait_for_init()) return;
  run_switches(argc, argv);
}

}  // namespace loader
