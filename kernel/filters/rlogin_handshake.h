// What an rlogin peer (another BBS) sends, read as byte state machines
// that keep their place between reads:
//
// - the handshake, "\0client-user\0server-user\0terminal/speed\0": a zero
//   byte, then three strings each ended by a zero byte and each at most
//   RLOGIN_STRING_MAX bytes long;
// - the window-size reports that clients send among the data (FF FF 's'
//   's' and eight bytes of rows, columns and pixels), which are dropped;
//
// and what the kernel makes of the strings: the caller's name as the BBS
// front would take it, and the character set and graphics that the
// terminal name stands for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/filters/charset.h"
#include "kernel/base/settings.h"

namespace kernel {

// The longest client-user, server-user and terminal/speed string taken.
constexpr size_t RLOGIN_STRING_MAX = 64;

struct RloginHandshake {
  enum class Step : uint8_t { lead, client_user, server_user, terminal, done, failed };
  Step step = Step::lead;
  std::string client_user;        // the peer's own user, or its secret
  std::string server_user;        // the caller's name
  std::string terminal;           // "terminal/speed"
  const char* failure = nullptr;  // why it failed, for the log
};

// Reads handshake bytes and returns how many of the n it took: all of
// them until the handshake is done (or failed); once done, what follows
// the last zero byte is the caller's data and is not taken.
size_t read_rlogin_handshake(RloginHandshake& h, const uint8_t* bytes, size_t n);

// Drops window-size reports from the caller's data. Bytes that may begin
// one (FF, FF FF, FF FF 's') are held until the next byte tells.
struct WindowSizeFilter {
  uint8_t held = 0;  // bytes of the report's mark seen (0 to 3)
  uint8_t skip = 0;  // bytes of a report still to drop
};
// Writes the data of `in` to `out`, which has room for n + 3 bytes (held
// bytes that turn out to be data come first), and returns how many.
size_t filter_window_size(WindowSizeFilter& f, const uint8_t* in, size_t n, uint8_t* out);

// The caller's name from server-user as the BBS front takes a typed name:
// blanks at either end dropped, 1 to `max` characters of printable ASCII.
// Empty when refused; `why` then says why in words ("is too long").
std::string rlogin_caller_name(std::string_view sent, size_t max, const char*& why);

// The terminal name of "terminal/speed" (what comes before the first /).
std::string_view rlogin_terminal_name(std::string_view terminal_speed);

// A BBS that offers one of the door server's games as an entry of its own
// menu names the game's command in place of the terminal: "xtrn=CMD" or
// "xtrn=CMD/speed" (xtrn in any letter case). True for such a string, with
// `command` the CMD: empty when none was given or it cannot be a game's
// command (longer than RLOGIN_DOOR_MAX, blanks or bytes other than
// printable ASCII), which shows the menu.
constexpr size_t RLOGIN_DOOR_MAX = 15;
bool rlogin_door_request(std::string_view terminal_speed, std::string& command);

// Whether the terminal name is one that draws ANSI: the PC and BBS
// terminals, xterm and the terminals that take its sequences, VT100 and
// later, the Linux console, screen and tmux (case-blind).
bool ansi_terminal(std::string_view name);

// The character set of an rlogin caller with this terminal name: CP437
// for a CP437 terminal (the telnet terminal types' table) and whenever
// the BBS translates nothing (`cp437`); otherwise UTF-8, except that with
// `ask` a peer that names no terminal at all gets CP437 (no question can
// be put to an rlogin caller, and a BBS that names none passes its
// callers' bytes as they are).
Charset rlogin_charset(std::string_view name, CallerCharset mode);

}  // namespace kernel
