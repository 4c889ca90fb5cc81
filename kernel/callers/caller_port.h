// Caller lines behind the telnet listener (libtelnet): the kernel offers
// WILL ECHO, WILL SGA, DO SGA, WILL and DO BINARY, asks DO TTYPE when the
// BBS chooses character sets, and refuses every other option; IAC is
// escaped both ways; line ends are folded to one CR; a UTF-8 line's bytes
// are translated both ways.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/filters/charset.h"
#include "kernel/lines/watch_set.h"
#include "kernel/callers/sources.h"

namespace kernel {

// Opens the listener on ADDR:PORT (port 0 picks a free one) and logs
// "telnet listening on ADDR:PORT" with the port it got.
bool telnet_listen(const std::string& address, std::string& error);
void telnet_close_listener();

// What telnet and rlogin callers share.
// A listening socket on ADDR:PORT, logged as "WHAT listening on ADDR:PORT"
// with the port it got; -1 with `error`.
// What the BBS front does with a telnet call, given at start-up
// (kernel/rooms.h); each may be left out: the call came, the kernel has
// learned what it will of the caller's terminal type, the call is over.
struct CallerHooks {
  void (*call_started)(uint16_t line) = nullptr;
  void (*terminal_type_known)(uint16_t line) = nullptr;
  void (*call_ended)(uint16_t line) = nullptr;
};
void caller_set_hooks(CallerHooks hooks);

// A way in besides telnet whose calls take caller lines (rlogin), given at
// start-up (kernel/rooms.h): the bytes of its calls go to it rather than
// to telnet, and its listener and timers are looked after with the
// callers'. Each may be left out.
struct CallerWay {
  // The line's call came this way.
  bool (*owns)(uint16_t line) = nullptr;
  // Bytes read from such a call.
  void (*input)(uint16_t line, const uint8_t* bytes, size_t n) = nullptr;
  // Why the call ended when its caller closed before it was taken in
  // (nullptr: "the caller hung up").
  const char* (*closed_early)(uint16_t line) = nullptr;
  // A new call takes the line: the way's state for it is laid afresh.
  void (*line_taken)(uint16_t line) = nullptr;
  void (*poll)(std::vector<PollEntry>& entries) = nullptr;
  void (*timers)(int64_t now, int64_t& next) = nullptr;
  // The most bytes a read of such a call may hold back.
  size_t held_bytes = 0;
};
void caller_set_ways(std::vector<CallerWay> ways);

int caller_listen(const std::string& address, const char* what, std::string& error);
// "ADDR:PORT" of a connection's far end.
std::string caller_peer_text(const sockaddr_storage& a);
// Takes every connection waiting on a listener (no Nagle delay on each)
// and hands each to `take`; `what` names the listener in the log.
void caller_accept_all(int listener, const char* what, void (*take)(int fd, const sockaddr_storage& a));
// Sends the text (as far as the socket takes it at once) and closes.
void caller_turn_away(int fd, const std::string& text);
// Takes a new connection onto the first free caller line, unless its
// address is turned away (failed logins, its limit of calls at once, the
// lines kept for newcomers: kernel/callers/sources.h) or every line is busy: then
// it is told so, after `lead`, closed and logged, and -1 is returned. The
// line's state is laid for a new call, with no telnet and no front yet;
// the log and trace say "KIND connected from PEER".
int caller_take_line(int fd, const std::string& peer, const std::string& source, const CallLimits& limits,
                     const std::string& lead, const char* kind);
// A web page's call (kernel/callers/web_gateway.h): one end of a socket
// pair that carries the page's telnet stream, from the browser at `peer`.
// It is taken as a telnet call is, on a UTF-8 line that asks nothing.
void caller_take_web(int fd, const std::string& peer, const std::string& source);
// What a caller typed, in CP437, on its way to the line: a UTF-8
// terminal's editing keys as a PC terminal's, then the line ends folded.
void caller_keys(uint16_t line, const uint8_t* data, size_t n);
void caller_poll(std::vector<PollEntry>& entries);
void caller_timers(int64_t now, int64_t& next);
// Ends the call on the line: the text (if any) is sent first.
void caller_end_call(uint16_t line, const std::string& last_words, const char* why);
// After the tasks of a hung-up line have gone, the line is free again.
void caller_line_check_free(uint16_t line);
// Whether the client has still to tell its terminal type (it has up to a
// second from the connect); the front is told when it has or when the
// second is over (the type is in the line's `caller.terminal_type`).
bool caller_waiting_for_terminal_type(uint16_t line);
// From now on the line's bytes go out (and come in) in this character set.
void caller_set_charset(uint16_t line, Charset c);

}  // namespace kernel
