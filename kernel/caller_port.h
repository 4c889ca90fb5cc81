// Caller lines behind the telnet listener (libtelnet): the kernel offers
// WILL ECHO, WILL SGA, DO SGA, WILL and DO BINARY and refuses every other
// option; IAC is escaped both ways; line ends are folded to one CR.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/event_loop.h"

namespace kernel {

// Opens the listener on ADDR:PORT (port 0 picks a free one) and logs
// "telnet listening on ADDR:PORT" with the port it got.
bool telnet_listen(const std::string& address, std::string& error);
void telnet_close_listener();
void caller_poll(std::vector<PollEntry>& entries);
void caller_timers(int64_t now, int64_t& next);
// Ends the call on the line: the text (if any) is sent first.
void caller_end_call(uint16_t line, const std::string& last_words, const char* why);
// After the tasks of a hung-up line have gone, the line is free again.
void caller_line_check_free(uint16_t line);
bool caller_line_free(uint16_t line);

}  // namespace kernel
