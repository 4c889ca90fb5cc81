// Callers that other BBSes send by rlogin (--rlogin ADDR:PORT). Only the
// allowed peers (--rlogin-peer) are taken: any other address is told so
// in one line and closed before a byte is read. A connection takes a
// caller line at once, within the same limits as a telnet caller (the
// calls per address, the failed logins, the number of lines), and has
// --rlogin-seconds to send its handshake. The handshake is answered with
// a zero byte; the peer's secret (when it has one) must be the
// client-user, server-user is the caller's name, and the terminal name
// chooses the character set and the graphics. The caller then goes
// straight to the door games (kernel/front/front.h). No telnet is spoken on
// these connections: the bytes pass as they are, less the window-size
// reports the client sends.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/callers/caller_port.h"
#include "kernel/filters/rlogin_handshake.h"
#include "kernel/lines/watch_set.h"

namespace kernel {

// The rlogin state of a caller line's call.
struct RloginCall {
  bool active = false;  // the call came by rlogin
  RloginHandshake handshake;
  WindowSizeFilter window;
  int64_t handshake_deadline = 0;
  sockaddr_storage address{};
  std::string peer_tag;  // the peer it came from, once its handshake said so
};

// The rlogin state of each caller line's call, by line number, kept here
// rather than in the line table; made afresh whenever the line table is.
RloginCall& rlogin_call(uint16_t line);
void rlogin_calls_reset();

// A caller another BBS sends by rlogin, its handshake read and accepted.
struct RloginCaller {
  std::string tag;        // the peer's tag: part of who the user is
  std::string name;       // the name as the front would take it
  std::string door_name;  // the name the doors know the caller by (door_name)
  std::string door;       // the game asked for by its command (xtrn=), or empty
  int minutes = 0;        // per day; 0: no limit
  bool ansi = false;      // the terminal draws ANSI
};
// Who logs such a caller in (the front, given at start-up: kernel/rooms.h).
// Without it the call is ended.
void rlogin_set_login(void (*login)(uint16_t line, const RloginCaller& who));

// How the caller lines read rlogin calls (kernel/callers/caller_port.h),
// given them at start-up.
CallerWay rlogin_way();

bool rlogin_listen(const std::string& address, std::string& error);
void rlogin_close_listener();
void rlogin_poll(std::vector<PollEntry>& entries);
void rlogin_timers(int64_t now, int64_t& next);
// Bytes read from an rlogin call: the handshake, then the caller's data.
void rlogin_input(uint16_t line, const uint8_t* bytes, size_t n);
// Whether the line's call is an rlogin one whose handshake is still due.
bool rlogin_awaiting_handshake(uint16_t line);

}  // namespace kernel
