// What terminals send for the PC's function and cursor keys.
#include "platform/key_mapper.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Each call starts a new mapper, so no half-read sequence carries over from one case to the next.
// Without the timeout, bytes still held back at the end are missing from the result, which is how
// a waiting ESC shows up as an empty string.
std::string map(const std::string& bytes, bool time_out_at_end = false) {
  KeyMapper m;
  std::deque<uint8_t> out;
  for (unsigned char c : bytes) m.feed(c, out);
  if (time_out_at_end) m.timeout(out);
  return std::string(out.begin(), out.end());
}

// An extended key is two bytes, zero and then the scan code; F1 is 00 3B. The zero is built by
// count because a string made from the literal "\0" would be empty.
std::string key(uint8_t code) { return std::string(1, '\0') + static_cast<char>(code); }

}  // namespace

TEST(KeyMapper, SequencesOfCommonTerminals) {
  struct Case {
    const char* terminal;
    std::string bytes;
    uint8_t code;
  } cases[] = {
      {"xterm F1", "\x1bOP", scan::F1},          {"xterm F2", "\x1bOQ", scan::F2},
      {"xterm F3", "\x1bOR", scan::F3},          {"xterm F4", "\x1bOS", scan::F4},
      {"xterm F5", "\x1b[15~", scan::F5},        {"xterm F6", "\x1b[17~", scan::F6},
      {"xterm F7", "\x1b[18~", scan::F7},        {"xterm F8", "\x1b[19~", scan::F8},
      {"xterm F9", "\x1b[20~", scan::F9},        {"xterm F10", "\x1b[21~", scan::F10},
      {"xterm F11", "\x1b[23~", scan::F11},      {"xterm F12", "\x1b[24~", scan::F12},
      {"vt220 F1", "\x1b[11~", scan::F1},        {"vt220 F4", "\x1b[14~", scan::F4},
      {"linux F1", "\x1b[[A", scan::F1},         {"linux F5", "\x1b[[E", scan::F5},
      {"xterm Up", "\x1b[A", scan::UP},          {"xterm Down", "\x1b[B", scan::DOWN},
      {"xterm Right", "\x1b[C", scan::RIGHT},    {"xterm Left", "\x1b[D", scan::LEFT},
      {"vt100 app Up", "\x1bOA", scan::UP},      {"vt100 app Left", "\x1bOD", scan::LEFT},
      {"xterm Home", "\x1b[H", scan::HOME},      {"xterm End", "\x1b[F", scan::END},
      {"xterm app Home", "\x1bOH", scan::HOME},  {"xterm app End", "\x1bOF", scan::END},
      {"tmux Home", "\x1b[1~", scan::HOME},      {"tmux End", "\x1b[4~", scan::END},
      {"rxvt Home", "\x1b[7~", scan::HOME},      {"rxvt End", "\x1b[8~", scan::END},
      {"Insert", "\x1b[2~", scan::INS},          {"Delete", "\x1b[3~", scan::DEL},
      {"PgUp", "\x1b[5~", scan::PGUP},           {"PgDn", "\x1b[6~", scan::PGDN},
      {"xterm Ctrl-Up", "\x1b[1;5A", scan::UP},  {"xterm Shift-F1", "\x1b[1;2P", scan::F1},
      {"xterm Ctrl-F5", "\x1b[15;5~", scan::F5}, {"old xterm Shift-F1", "\x1bO2P", scan::F1},
  };
  // The last byte of each sequence completes it, so no timeout is needed. The modifier is dropped:
  // Ctrl-Up with its ";5" gives the same two bytes as plain Up.
  for (const Case& c : cases) EXPECT_EQ(map(c.bytes), key(c.code)) << c.terminal;
}

TEST(KeyMapper, PlainBytesEscapeAndOddities) {
  EXPECT_EQ(map("ab\r"), "ab\r");
  EXPECT_EQ(map("\x7f"), "\b") << "Backspace's DEL is BS";
  EXPECT_EQ(map("\x1b"), "") << "ESC waits for what may follow";
  EXPECT_EQ(map("\x1b", true), "\x1b") << "a lone ESC is ESC";
  // A start that times out is handed on byte by byte, unlike one broken off by a control byte
  // further down, whose bytes are lost.
  EXPECT_EQ(map("\x1b[", true), "\x1b[") << "a broken-off start is plain keys";
  EXPECT_EQ(map("\x1bx"), "\x1bx") << "ESC before a byte that starts nothing";
  // The second ESC releases the first as a key and begins a sequence itself, which OP then
  // completes as F1.
  EXPECT_EQ(map("\x1b\x1bOP"), "\x1b" + key(scan::F1));
  EXPECT_EQ(map("\x1b[99~z"), "z") << "an unknown key is dropped";
  EXPECT_EQ(map("\x1b[1\rq"), "\rq") << "a control byte breaks a sequence off";
  EXPECT_EQ(map("\x1bOPa\x1b[Bb"), key(scan::F1) + "a" + key(scan::DOWN) + "b");
  // ESC, "[" and 14 of the ones make up the 16 bytes that are discarded; the other 26 ones, the
  // "~" and the "x" come through as plain keys.
  EXPECT_EQ(map("\x1b[" + std::string(40, '1') + "~x"), std::string(26, '1') + "~x")
      << "a runaway sequence is cut off at 16 bytes";
}
