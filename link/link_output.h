// The link's output operations: log texts to the kernel, text to a line
// (direct to its port or as a message for its user), the in-use refusal,
// the unload sequence and the time text.
#pragma once
#include <cstdint>
#include <string>
#include "platform/clock.h"

namespace pellomir {

constexpr const char* IN_USE_TEXT = "\rI'm sorry, but the Pellomire is in use at this moment, please try again...\r";
// To a request the link cannot serve: its cable is down or its host does
// not answer (the loader's text when it finds no free link).
constexpr const char* NOT_AVAILABLE_TEXT =
    "\rI'm sorry, the pellomire is not available at the moment, please try later.\r";

// log_message - with `verbose` set, the formatted text as a type-18
// message with `line` = `caller_line` to channel 0 (length text + 5).
void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// line_printf - with `direct` non-zero every byte of the text goes to the
// line's port; otherwise the text is a type-1 message with `line` = that
// line to the output channel of the line's record (length text + 5).
void line_printf(int direct, uint16_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// busy_reply - the in-use text to the line's user, then wake its task.
void busy_reply(uint16_t line);

// unload - type 20, the removal log, type 0 (all to channel 0), then the
// program ends: `ended` is set and every loop returns.
void unload();

// "%.2d:%.2d:%.2d %s": the hour 00 to 23, minutes, seconds, "am" below 12
// o'clock, otherwise "pm".
std::string time_text(const platform::LocalTime& t);

// A header-only Kernel message (length 4) to a channel, through the
// link's message buffer.
void send_header(uint16_t channel, uint16_t type, uint16_t line);

}  // namespace pellomir
