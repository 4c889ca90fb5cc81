// What an rlogin peer sends: the handshake and the window-size reports,
// each fed whole and cut at every byte; the caller's name; what a
// terminal name stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/filters/rlogin_handshake.h"

namespace {

using kernel::RloginHandshake;
using Step = RloginHandshake::Step;
using namespace std::string_literals;

// The length is given because these inputs hold zero bytes, at which a string made from the bare
// pointer would end.
std::string S(const char* bytes, size_t n) { return std::string(bytes, n); }

// Feeds the bytes in pieces cut at `cuts`; returns the data left after the
// handshake (what the later pieces and the rest of the last one held).
std::string feed(RloginHandshake& h, const std::string& in, const std::vector<size_t>& cuts) {
  std::string rest;
  size_t at = 0;
  // The end of the input closes the last piece, so an empty `cuts` feeds it whole. A cut at 0 or
  // at the full length gives an empty piece, which must do no harm.
  std::vector<size_t> ends = cuts;
  ends.push_back(in.size());
  for (size_t end : ends) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data()) + at;
    size_t n = end - at;
    // After the handshake is done, later pieces are session data and no longer go through it.
    if (h.step == Step::done) {
      rest.append(reinterpret_cast<const char*>(p), n);
    } else {
      // Only the piece that completes the handshake may have bytes left over. One that is still
      // waiting, or has failed, must report the whole piece as used.
      size_t used = kernel::read_rlogin_handshake(h, p, n);
      if (h.step == Step::done)
        rest.append(reinterpret_cast<const char*>(p) + used, n - used);
      else
        EXPECT_EQ(used, n);
    }
    at = end;
  }
  return rest;
}

TEST(RloginHandshake, ReadWholeOrCutAnywhere) {
  // The handshake takes the first 32 of these 37 bytes. Cuts from 32 on leave it complete in the
  // first piece, with "typed" partly or wholly in the second.
  const std::string ok = S("\0secret\0Ann Lee\0ansi-bbs/115200\0typed", 37);
  for (size_t cut = 0; cut <= ok.size(); ++cut) {
    RloginHandshake h;
    std::string rest = feed(h, ok, {cut});
    ASSERT_EQ(h.step, Step::done) << cut;
    EXPECT_EQ(h.client_user, "secret");
    EXPECT_EQ(h.server_user, "Ann Lee");
    EXPECT_EQ(h.terminal, "ansi-bbs/115200");
    EXPECT_EQ(rest, "typed") << cut;
  }
  // One byte at a time.
  RloginHandshake h;
  // Cuts at 1 to 36 make 37 pieces of one byte, so each state is left and entered again between
  // calls.
  std::vector<size_t> every;
  for (size_t i = 1; i < ok.size(); ++i) every.push_back(i);
  EXPECT_EQ(feed(h, ok, every), "typed");
  EXPECT_EQ(h.server_user, "Ann Lee");
}

TEST(RloginHandshake, BadOnesFailOrWait) {
  // The longest string still accepted, and one byte more than that.
  const std::string at_limit(kernel::RLOGIN_STRING_MAX, 'x');
  const std::string over(kernel::RLOGIN_STRING_MAX + 1, 'x');
  const std::string Z(1, '\0');
  // The overlong server user and terminal have no closing zero and still fail, so the limit is
  // applied as bytes arrive and a peer can't make the string grow without end. A string exactly at
  // the limit without its zero just waits.
  struct Case {
    std::string in;
    Step step;
    const char* failure;  // part of the reason, when it fails
  } cases[] = {
      {S("\0\0\0\0", 4), Step::done, nullptr},  // all empty: the name is refused later
      {Z + at_limit + Z + at_limit + Z + at_limit + Z, Step::done, nullptr},
      {Z + over + Z, Step::failed, "client user is too long"},
      {S("\0a\0", 3) + over, Step::failed, "server user is too long"},
      {S("\0a\0b\0", 5) + over, Step::failed, "terminal is too long"},
      {S("root\0Ann\0ansi\0", 14), Step::failed, "zero byte"},      // no lead zero
      {"\x16\x03\x01\x02\x00garbage"s, Step::failed, "zero byte"},  // a TLS hello
      {"GET / HTTP/1.0\r\n\r\n", Step::failed, "zero byte"},
      // Cut off, or without their zero bytes: still waiting (the call's
      // deadline or its end settles it).
      {S("\0root\0Ann\0ansi", 14), Step::terminal, nullptr},
      {S("\0root", 5), Step::client_user, nullptr},
      {Z + at_limit, Step::client_user, nullptr},
      {S("\0", 1), Step::client_user, nullptr},
      {"", Step::lead, nullptr},
  };
  for (const Case& c : cases) {
    RloginHandshake h;
    // Fed whole. feed() also checks here that failing and waiting handshakes use up their input.
    feed(h, c.in, {});
    EXPECT_EQ(h.step, c.step) << testing::PrintToString(c.in);
    if (c.failure) {
      // Checked before the next line, since making a std::string from a null pointer is undefined.
      ASSERT_NE(h.failure, nullptr);
      EXPECT_NE(std::string(h.failure).find(c.failure), std::string::npos) << h.failure;
    }
  }
  // A failed handshake takes nothing more.
  RloginHandshake h;
  // The first byte must be zero, so "x" fails at once.
  feed(h, "x", {});
  const uint8_t more[] = {0, 'a', 0};
  // The bytes count as used but are dropped. Even a correct lead zero and user name don't start
  // the handshake afresh.
  EXPECT_EQ(kernel::read_rlogin_handshake(h, more, 3), 3u);
  EXPECT_EQ(h.step, Step::failed);
  EXPECT_TRUE(h.client_user.empty());
}

// One filter runs through the pieces, so a report's progress survives a cut. Bytes it still holds
// at the end are missing from the result, since nothing flushes them.
std::string window_filtered(const std::string& in, const std::vector<size_t>& cuts) {
  kernel::WindowSizeFilter f;
  std::string out;
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(in.size());
  for (size_t end : ends) {
    // The three spare bytes are for what earlier pieces left held. After FF FF 's', a piece
    // holding only 'A' brings out four bytes.
    std::string piece(end - at + 3, '\0');
    size_t n = kernel::filter_window_size(f, reinterpret_cast<const uint8_t*>(in.data()) + at, end - at,
                                          reinterpret_cast<uint8_t*>(piece.data()));
    out.append(piece.data(), n);
    at = end;
  }
  return out;
}

TEST(RloginWindowSize, ReportsAreDroppedWhereverTheyAreCut) {
  // Four bytes of mark, FF FF 's' 's', and eight of sizes, which are dropped whatever their
  // values.
  const std::string report = S("\xFF\xFFss\x00\x18\x00\x50\x00\x00\x00\x00", 12);
  // When a mark breaks off, the held bytes come out as data, except those that may begin a new
  // mark. In FF FF FF only the first is let go, and the other two still count towards the report
  // that follows.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ab" + report + "cd", "abcd"},
      {report + report, ""},
      {"\xFF\xFF\xFF"
       "ss" +
           std::string(8, 'z') + "x",
       "\xFFx"},  // FF FF FF: the first FF is data
      {"\xFF"
       "A",
       "\xFF"
       "A"},  // a lone 0xFF passes
      {"\xFF\xFF"
       "A",
       "\xFF\xFF"
       "A"},
      {"\xFF\xFFs"
       "A",
       "\xFF\xFFs"
       "A"},
      {"\xFF\xFFs\xFF\xFFss" + std::string(8, '\0') + "!", "\xFF\xFFs!"},  // a broken mark, then a report
      {"ss\xFF"
       "s",
       "ss\xFF"
       "s"},
      {"plain text\r", "plain text\r"},
  };
  for (const Case& c : cases) {
    // A cut at 0 or at the full length covers the uncut input as well.
    for (size_t cut = 0; cut <= c.in.size(); ++cut)
      EXPECT_EQ(window_filtered(c.in, {cut}), c.out) << testing::PrintToString(c.in) << " cut at " << cut;
    // Byte by byte, the filter has to keep its place through the mark and the eight sizes over a
    // dozen calls.
    std::vector<size_t> every;
    for (size_t i = 1; i < c.in.size(); ++i) every.push_back(i);
    EXPECT_EQ(window_filtered(c.in, every), c.out) << testing::PrintToString(c.in) << " byte by byte";
  }
  // Bytes that may begin a report wait for the next byte.
  EXPECT_EQ(window_filtered("a\xFF", {}), "a");
}

TEST(RloginCallerName, TakenAsTheFrontTakesATypedName) {
  // Outer spaces are trimmed and inner ones kept, so a name of spaces alone counts as empty. A
  // name with control or non-ASCII characters is refused outright, not stripped: a CR LF in it
  // could otherwise look like a further line of text.
  struct Case {
    std::string sent, name;
    const char* why;
  } cases[] = {
      {"Ann", "Ann", nullptr},
      {"  Ann Lee  ", "Ann Lee", nullptr},
      {std::string(31, 'n'), std::string(31, 'n'), nullptr},
      {std::string(32, 'n'), "", "is too long"},
      {"", "", "is empty"},
      {"   ", "", "is empty"},
      {"Ann\x1B[2J", "", "control characters"},
      {"Ann\r\nCITY: x", "", "control characters"},
      {"Ann\x7F", "", "control characters"},
      {"Jos\xC3\xA9", "", "plain ASCII"},
      {"\xE6", "", "plain ASCII"},
  };
  for (const Case& c : cases) {
    const char* why = nullptr;
    // The limit is 31 characters: 31 pass and 32 are refused. A refusal returns an empty name and
    // sets `why`, which stays null for a name that is accepted.
    EXPECT_EQ(kernel::rlogin_caller_name(c.sent, 31, why), c.name) << testing::PrintToString(c.sent);
    if (c.why) {
      ASSERT_NE(why, nullptr);
      EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    } else {
      EXPECT_EQ(why, nullptr);
    }
  }
}

TEST(RloginTerminal, NameSpeedGraphicsAndCharacterSet) {
  using kernel::CallerCharset;
  using kernel::Charset;
  // The name ends at the slash, so "/38400" has an empty name and is treated like the last case in
  // the table below.
  EXPECT_EQ(kernel::rlogin_terminal_name("ansi-bbs/115200"), "ansi-bbs");
  EXPECT_EQ(kernel::rlogin_terminal_name("xterm"), "xterm");
  EXPECT_EQ(kernel::rlogin_terminal_name("/38400"), "");
  // The three character sets are those expected under the settings cp437, utf-8 and ask. Under
  // cp437 the name makes no difference. Under the other two, PC terminal types get CP437 and other
  // named ones UTF-8. With no name at all, ask gives CP437 where utf-8 keeps UTF-8.
  struct Case {
    const char* name;
    bool ansi;
    Charset cp437_mode, utf8_mode, ask_mode;
  } cases[] = {
      {"ansi", true, Charset::cp437, Charset::cp437, Charset::cp437},
      {"ANSI-BBS", true, Charset::cp437, Charset::cp437, Charset::cp437},
      {"syncterm", true, Charset::cp437, Charset::cp437, Charset::cp437},
      {"pc-ansi", true, Charset::cp437, Charset::cp437, Charset::cp437},
      {"xterm-256color", true, Charset::cp437, Charset::utf8, Charset::utf8},
      {"vt100", true, Charset::cp437, Charset::utf8, Charset::utf8},
      {"linux", true, Charset::cp437, Charset::utf8, Charset::utf8},
      {"screen.xterm-256color", true, Charset::cp437, Charset::utf8, Charset::utf8},
      {"st", true, Charset::cp437, Charset::utf8, Charset::utf8},
      {"vt52", false, Charset::cp437, Charset::utf8, Charset::utf8},
      {"dumb", false, Charset::cp437, Charset::utf8, Charset::utf8},
      {"stupid", false, Charset::cp437, Charset::utf8, Charset::utf8},
      {"", false, Charset::cp437, Charset::utf8, Charset::cp437},
  };
  for (const Case& c : cases) {
    // ANSI graphics are judged apart from the character set: vt52 has none but may still be given
    // UTF-8. "st" is accepted and "stupid" is not, so matching the beginning alone would be wrong.
    EXPECT_EQ(kernel::ansi_terminal(c.name), c.ansi) << c.name;
    EXPECT_EQ(kernel::rlogin_charset(c.name, CallerCharset::cp437), c.cp437_mode) << c.name;
    EXPECT_EQ(kernel::rlogin_charset(c.name, CallerCharset::utf8), c.utf8_mode) << c.name;
    EXPECT_EQ(kernel::rlogin_charset(c.name, CallerCharset::ask), c.ask_mode) << c.name;
  }
}

}  // namespace
