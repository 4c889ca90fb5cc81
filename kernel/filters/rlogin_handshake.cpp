/*
 * Two byte-wise parsers keep their place in a struct the caller owns, so input may be cut at any
 * byte, and small functions judge the strings the handshake collects. The terminal string is
 * either a door request or is cut at its slash to a name, from which the graphics and character
 * set follow.
 */
#include "kernel/filters/rlogin_handshake.h"

#include <algorithm>
#include <cctype>

namespace kernel {
namespace {

constexpr uint8_t WINDOW_MARK[] = {0xFF, 0xFF, 's', 's'};
constexpr uint8_t WINDOW_DATA = 8;  // rows, columns, x and y pixels, 16 bits each

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// For "\0a\0bob\0ansi/9600\0x" it takes 17 of the 18 bytes and leaves the x. Called again once
// done it takes none; once failed it takes and drops everything.
size_t read_rlogin_handshake(RloginHandshake& h, const uint8_t* bytes, size_t n) {
  using Step = RloginHandshake::Step;
  size_t i = 0;
  while (i < n && h.step != Step::done && h.step != Step::failed) {
    uint8_t b = bytes[i++];
    if (h.step == Step::lead) {
      if (b != 0) {
        h.step = Step::failed;
        h.failure = "it does not begin with a zero byte";
      } else {
        h.step = Step::client_user;
      }
      continue;
    }
    std::string& s = h.step == Step::client_user   ? h.client_user
                     : h.step == Step::server_user ? h.server_user
                                                   : h.terminal;
    if (b == 0) {
      h.step = h.step == Step::client_user   ? Step::server_user
               : h.step == Step::server_user ? Step::terminal
                                             : Step::done;
      continue;
    }
    // The zero byte is tested first, so a string of exactly 64 bytes still ends well and only a
    // 65th byte fails.
    if (s.size() >= RLOGIN_STRING_MAX) {
      h.failure = h.step == Step::client_user   ? "the client user is too long"
                  : h.step == Step::server_user ? "the server user is too long"
                                                : "the terminal is too long";
      h.step = Step::failed;
      continue;
    }
    s += static_cast<char>(b);
  }
  return h.step == Step::done ? i : n;
}

// The buffers must not be the same: with three bytes held, the first byte read can write four.
size_t filter_window_size(WindowSizeFilter& f, const uint8_t* in, size_t n, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    // Skipping comes before the mark test, so an FF among the sizes is not taken for a new mark.
    if (f.skip) {
      --f.skip;
      continue;
    }
    if (b == WINDOW_MARK[f.held]) {
      if (++f.held == sizeof WINDOW_MARK) {
        f.held = 0;
        f.skip = WINDOW_DATA;
      }
      continue;
    }
    // The held bytes were data after all and go out, except that FF FF
    // followed by FF still holds FF FF (the first FF was data), and a FF
    // that breaks a mark may begin the next one.
    if (f.held == 2 && b == 0xFF) {
      out[o++] = 0xFF;
      continue;
    }
    for (uint8_t k = 0; k < f.held; ++k) out[o++] = WINDOW_MARK[k];
    f.held = 0;
    // An FF gets here only after FF FF 's', since it matches or is handled above in the other
    // states.
    if (b == WINDOW_MARK[0]) {
      f.held = 1;
      continue;
    }
    out[o++] = b;
  }
  return o;
}

std::string rlogin_caller_name(std::string_view sent, size_t max, const char*& why) {
  size_t a = sent.find_first_not_of(' ');
  if (a == std::string_view::npos) {
    why = "is empty";
    return "";
  }
  std::string_view name = sent.substr(a, sent.find_last_not_of(' ') - a + 1);
  // Bytes from 0x80 up are refused whether char is signed (below 0x20) or unsigned (above 0x7E).
  if (std::any_of(name.begin(), name.end(), [](char c) { return c < 0x20 || c >= 0x7F; })) {
    why = "holds control characters or characters other than plain ASCII";
    return "";
  }
  if (name.size() > max) {
    why = "is too long";
    return "";
  }
  why = nullptr;
  return std::string(name);
}

// Without a slash, find gives npos and the whole string is the name.
std::string_view rlogin_terminal_name(std::string_view terminal_speed) {
  return terminal_speed.substr(0, terminal_speed.find('/'));
}

// "XTRN=Chess/9600" gives "Chess": only the prefix is compared in lower case, and the command
// keeps its letters.
bool rlogin_door_request(std::string_view terminal_speed, std::string& command) {
  command.clear();
  std::string_view name = rlogin_terminal_name(terminal_speed);
  if (lower(name.substr(0, 5)) != "xtrn=") return false;
  std::string_view cmd = name.substr(5);
  if (cmd.size() <= RLOGIN_DOOR_MAX && std::all_of(cmd.begin(), cmd.end(), [](char c) { return c > ' ' && c < 0x7F; }))
    command = std::string(cmd);
  return true;
}

bool ansi_terminal(std::string_view name) {
  static constexpr std::string_view PREFIXES[] = {
      "ansi",    "pcansi", "pc-ansi", "scoansi",   "syncterm", "netrunner", "cp437",   "xterm",  "vt1",  "vt2",
      "vt3",     "vt4",    "vt510",   "vt520",     "vt525",    "linux",     "screen",  "tmux",   "rxvt", "putty",
      "konsole", "gnome",  "cygwin",  "alacritty", "kitty",    "foot",      "wezterm", "mintty", "st-",
  };
  std::string n = lower(name);
  // As a prefix, "st" would also take names such as "standard", so it must match whole or as
  // "st-".
  if (n == "st") return true;
  return std::any_of(std::begin(PREFIXES), std::end(PREFIXES),
                     [&](std::string_view p) { return n.compare(0, p.size(), p) == 0; });
}

// The CP437 table is matched on whole names, not prefixes: "ansi" gets CP437, but "ansi-mini" gets
// UTF-8 unless the mode is cp437.
Charset rlogin_charset(std::string_view name, CallerCharset mode) {
  if (mode == CallerCharset::cp437 || cp437_terminal_type(name)) return Charset::cp437;
  if (mode == CallerCharset::ask && name.empty()) return Charset::cp437;
  return Charset::utf8;
}

}  // namespace kernel
