// tarnwick: loads the link onto the host line, unloads it, or forwards a
// caller's request to the first free link and waits for the bridge's end.
#pragma once
#include <cstdint>

namespace loader {

constexpr const char* LINK_ACTIVITY = "Pellmir";
constexpr const char* NOT_AVAILABLE_TEXT =
    "\rI'm sorry, the pellomire is not available at the moment, please try later.\r";

// Waits on channel 1 until the receive buffer holds a type-7 message and
// takes the loader's line, channels and tables from it. False when a type-8
// message came first.
bool wait_for_init();

// Reads the switches from left to right and runs the action; a /K acts
// when it is read and ends the program there. Returns when the program
// ends.
void run_switches(int argc, const char* const* argv);

// The whole program after start: returns when it ends (status 0).
void run_loader(int argc, const char* const* argv);

// True when the line has a record: 0 to `line_count` - 1.
bool in_range(int line);

// log_message - with `verbose` on, a type-18 message with `line` = own
// line and the text to channel 0 (length text + 5).
void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// finish - a type-4 message with `line` = own line to the own output
// channel (length 4).
void finish();

void kill_link();
void load_link();
void request_link();

}  // namespace loader
