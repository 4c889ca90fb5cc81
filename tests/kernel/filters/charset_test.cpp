// The translation between CP437 and UTF-8 of caller lines: every byte both
// ways, escape sequences, sequences cut between reads, bad UTF-8, and the
// terminal types taken for CP437 terminals.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "kernel/filters/charset.h"
#include "kernel/base/settings.h"

namespace {

using kernel::decode_utf8;
using kernel::encode_utf8;
using kernel::Utf8Decoder;
using kernel::Utf8Encoder;

std::string encode(const std::string& cp437, bool home_after_clear = false) {
  Utf8Encoder e;
  e.home_after_clear = home_after_clear;
  std::string out;
  encode_utf8(e, reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(), out);
  return out;
}

std::string decode(Utf8Decoder& d, const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  out.resize(decode_utf8(d, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(),
                         reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

std::string decode(const std::string& utf8) {
  Utf8Decoder d;
  return decode(d, utf8);
}

std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The C library's own CP437 tables, for the upper half.
std::string libc_utf8_of(uint8_t b) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  char in[1] = {static_cast<char>(b)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return r == static_cast<size_t>(-1) ? "" : std::string(out, static_cast<size_t>(op - out));
}

// The glyphs of 0x01 to 0x1F (the controls a terminal acts on excepted)
// and of 0x7F, as a UTF-8 terminal must draw them.
const std::pair<uint8_t, const char*> LOW_GLYPHS[] = {
    {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x04, "♦"}, {0x05, "♣"}, {0x06, "♠"}, {0x0B, "♂"}, {0x0E, "♫"}, {0x0F, "☼"},
    {0x10, "►"}, {0x11, "◄"}, {0x12, "↕"}, {0x13, "‼"}, {0x14, "¶"}, {0x15, "§"}, {0x16, "▬"}, {0x17, "↨"}, {0x18, "↑"},
    {0x19, "↓"}, {0x1A, "→"}, {0x1C, "∟"}, {0x1D, "↔"}, {0x1E, "▲"}, {0x1F, "▼"}, {0x7F, "⌂"},
};
constexpr uint8_t CONTROLS[] = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1B};

TEST(Charset, EveryByteHasItsUtf8FormAndComesBack) {
  std::string expected[256];
  for (int b = 0x20; b < 0x7F; ++b) expected[b] = std::string(1, static_cast<char>(b));
  for (uint8_t b : CONTROLS) expected[b] = std::string(1, static_cast<char>(b));
  for (const auto& [b, glyph] : LOW_GLYPHS) expected[b] = glyph;
  for (int b = 0x80; b < 0x100; ++b) expected[b] = libc_utf8_of(static_cast<uint8_t>(b));
  ASSERT_EQ(expected[0xFE], "■") << "the C library has no CP437 tables";
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    ASSERT_FALSE(expected[b].empty()) << b;
    EXPECT_EQ(encode(one), expected[b]) << "byte " << b;
    EXPECT_EQ(decode(expected[b]), one) << "byte " << b;
    EXPECT_EQ(utf8_of(kernel::cp437_code_point(static_cast<uint8_t>(b))), expected[b]) << "byte " << b;
  }
}

TEST(Charset, OnlyCharactersOfCp437ComeInAsThemselves) {
  // Every Unicode character typed on a UTF-8 terminal: those CP437 draws
  // become their byte, every other one "?".
  int known = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string got = decode(utf8_of(c));
    ASSERT_EQ(got.size(), 1u) << std::hex << static_cast<uint32_t>(c);
    int b = kernel::cp437_byte_of(c);
    if (b < 0) {
      ASSERT_EQ(got, "?") << std::hex << static_cast<uint32_t>(c);
    } else {
      ASSERT_EQ(static_cast<uint8_t>(got[0]), b) << std::hex << static_cast<uint32_t>(c);
      ++known;
    }
  }
  // 128 upper bytes, 24 low glyphs, the house and four twins.
  EXPECT_EQ(known, 128 + 24 + 1 + 4);
  EXPECT_EQ(decode("β µ μ Ω Ω ε ∈ €"), "\xE1 \xE6 \xE6 \xEA \xEA \xEE \xEE ?");
}

TEST(Charset, EscapeSequencesPassUntouched) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1B[1;33;44m\xDB\x1B[0m", "\x1B[1;33;44m█\x1B[0m"},
      {"\x1B[1;1H\xC9\xCD\xBB", "\x1B[1;1H╔═╗"},
      // ESC and one character: the byte after it is the escape's own.
      {"\x1B"
       "7\x1B\x1C\x1C",
       "\x1B"
       "7\x1B\x1C∟"},
      // A control inside a sequence is the terminal's; CAN cancels it.
      {"\x1B[1\x18\x01", "\x1B[1\x18☺"},
      // A byte of the upper half is text again.
      {"\x1B[\xB0", "\x1B[░"},
      {"\x1B\xB0", "\x1B░"},
  };
  for (const auto& [cp437, utf8] : cases) EXPECT_EQ(encode(cp437), utf8) << testing::PrintToString(cp437);
  // On a caller line a clear screen homes the cursor as on a PC terminal;
  // no other sequence gets anything.
  EXPECT_EQ(encode("\x1B[2J\xC9", false), "\x1B[2J╔");
  EXPECT_EQ(encode("\x1B[2J\xC9", true), "\x1B[2J\x1B[H╔");
  EXPECT_EQ(encode("\x1B[12J\x1B[2K\x1B[J\x1B[0;2J", true), "\x1B[12J\x1B[2K\x1B[J\x1B[0;2J");
  // A sequence cut between two writes.
  Utf8Encoder e;
  std::string out;
  const uint8_t first[] = {0xB3, 0x1B, '[', '1'};
  const uint8_t second[] = {';', '3', '1', 'm', 0x1A};
  encode_utf8(e, first, sizeof first, out);
  encode_utf8(e, second, sizeof second, out);
  EXPECT_EQ(out, "│\x1B[1;31m→");
  out.clear();
  e.home_after_clear = true;
  const uint8_t clear[] = {0x1B, '[', '2'};
  const uint8_t end[] = {'J'};
  encode_utf8(e, clear, sizeof clear, out);
  encode_utf8(e, end, sizeof end, out);
  EXPECT_EQ(out, "\x1B[2J\x1B[H");
}

TEST(Charset, SequencesCutBetweenReadsAndBadUtf8) {
  // Each character cut at every place comes in whole.
  for (const std::string& text : {std::string("■"), std::string("é"), std::string("😀")}) {
    for (size_t cut = 1; cut < text.size(); ++cut) {
      Utf8Decoder d;
      std::string got = decode(d, text.substr(0, cut));
      EXPECT_EQ(got, "");
      got += decode(d, text.substr(cut));
      EXPECT_EQ(got, text == "■" ? "\xFE" : text == "é" ? "\x82" : "?") << cut;
    }
  }
  const std::pair<std::string, std::string> bad[] = {
      {"a\x80z", "a?z"},          // a continuation byte alone
      {"\xC0\xAF", "??"},         // never used lead bytes
      {"\xE0\x80\xAF", "?"},      // too long a form of "/"
      {"\xED\xA0\x80", "?"},      // a surrogate
      {"\xF4\x90\x80\x80", "?"},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", "?????"},
      {"\xE2\x96"
       "A",
       "?A"},  // broken off by a character
      {"\xE2\x96\r\n", "?\r\n"},
      {"\xC3\xE2\x96\xA0", "?\xFE"},  // broken off by another sequence
  };
  for (const auto& [utf8, cp437] : bad) EXPECT_EQ(decode(utf8), cp437) << testing::PrintToString(utf8);
  // A sequence left open ends as "?" before what the next read brings.
  Utf8Decoder d;
  EXPECT_EQ(decode(d, "x\xE2"), "x");
  EXPECT_EQ(decode(d, "y"), "?y");
}

TEST(Charset, TerminalTypesOfCp437Terminals) {
  for (const char* type : {"syncterm", "SyncTERM", "NETRUNNER", "ansi-bbs", "ANSI", "pcansi", "cp437"})
    EXPECT_TRUE(kernel::cp437_terminal_type(type)) << type;
  for (const char* type : {"", "xterm", "XTERM-256COLOR", "vt100", "linux", "ansi2", "dumb", "unknown"})
    EXPECT_FALSE(kernel::cp437_terminal_type(type)) << type;
}

TEST(Charset, SettingNamesTheModeOfNewCallers) {
  const std::pair<const char*, kernel::CallerCharset> good[] = {{"ask", kernel::CallerCharset::ask},
                                                                {"utf-8", kernel::CallerCharset::utf8},
                                                                {"UTF-8", kernel::CallerCharset::utf8},
                                                                {"cp437", kernel::CallerCharset::cp437}};
  for (const auto& [text, mode] : good) {
    kernel::Settings s;
    s.charset = mode == kernel::CallerCharset::ask ? kernel::CallerCharset::cp437 : kernel::CallerCharset::ask;
    std::string error;
    EXPECT_TRUE(kernel::apply_setting("charset", text, s, error)) << error;
    EXPECT_EQ(s.charset, mode) << text;
  }
  kernel::Settings s;
  EXPECT_EQ(s.charset, kernel::CallerCharset::cp437);
  std::string error;
  EXPECT_FALSE(kernel::apply_setting("charset", "latin1", s, error));
  EXPECT_EQ(error, "charset latin1: cp437, utf-8 or ask");
}

}  // namespace
