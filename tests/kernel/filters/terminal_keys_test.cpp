// A UTF-8 terminal's keys as a PC terminal sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/filters/terminal_keys.h"

namespace {

using kernel::TerminalKeys;

// The output can be longer than the read, because bytes held from earlier reads may come out with
// it: a read of "~" can return "\x1B[3~". Hence the room for KEY_HELD_MAX more bytes.
std::string translate(TerminalKeys& k, const std::string& in, int64_t now) {
  std::string out(in.size() + kernel::KEY_HELD_MAX, '\0');
  size_t n = kernel::translate_keys(k, reinterpret_cast<const uint8_t*>(in.data()), in.size(), now,
                                    reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_LE(n, out.size());
  out.resize(n);
  return out;
}

// Takes out what is held without asking the time; waiting until held_keys_due is up to the caller.
std::string release(TerminalKeys& k) {
  std::string out(kernel::KEY_HELD_MAX, '\0');
  out.resize(kernel::release_held_keys(k, reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

std::string shown(const std::string& s) { return testing::PrintToString(s); }

TEST(TerminalKeys, EachKeyInOneRead) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"Backspace", "\x7F", "\b"},
      {"Ctrl-H", "\b", "\b"},
      {"Home", "\x1B[1~", "\x1B[H"},
      {"Home (rxvt)", "\x1B[7~", "\x1B[H"},
      {"End", "\x1B[4~", "\x1B[K"},
      {"End (rxvt)", "\x1B[8~", "\x1B[K"},
      {"Insert", "\x1B[2~", "\x1B[@"},
      {"Delete", "\x1B[3~", "\x7F"},
      {"PgUp", "\x1B[5~", "\x1B[V"},
      {"PgDn", "\x1B[6~", "\x1B[U"},
      {"the arrows", "\x1B[A\x1B[B\x1B[C\x1B[D", "\x1B[A\x1B[B\x1B[C\x1B[D"},
      {"the arrows (application mode)", "\x1BOA\x1BOD", "\x1BOA\x1BOD"},
      {"F1 to F4", "\x1BOP\x1BOQ\x1BOR\x1BOS", "\x1BOP\x1BOQ\x1BOR\x1BOS"},
      {"End (ESC [ F)", "\x1B[F", "\x1B[K"},
      {"Home and End (application mode)", "\x1BOH\x1BOF", "\x1B[H\x1B[K"},
      {"ESC [ H is already Home", "\x1B[H", "\x1B[H"},
      {"F1 to F4 (ESC [ 11 ~ to 14 ~)", "\x1B[11~\x1B[12~\x1B[13~\x1B[14~", "\x1BOP\x1BOQ\x1BOR\x1BOS"},
      {"F5 to F8", "\x1B[15~\x1B[17~\x1B[18~\x1B[19~", "\x1BOt\x1BOu\x1BOv\x1BOl"},
      {"F9 to F12", "\x1B[20~\x1B[21~\x1B[23~\x1B[24~", "\x1BOw\x1BOx\x1BOy\x1BOz"},
      {"the gaps between the F keys: dropped whole", "a\x1B[16~b\x1B[22~c\x1B[25~d", "abcd"},
      {"Shift-F5: dropped whole", "\x1B[15;2~", ""},
      {"ESC [ F with a modifier goes on", "\x1B[1;5F", "\x1B[1;5F"},
      {"ESC O with a modifier goes on", "\x1BO5P", "\x1BO5P"},
      {"ESC O then ESC [ 3 ~", "\x1BO\x1B[3~", "\x1BO\x7F"},
      {"Ctrl-Delete: dropped whole", "\x1B[3;5~", ""},
      {"a pasted text's brackets", "\x1B[200~hi\x1B[201~", "hi"},
      {"ESC [ ~", "\x1B[~", ""},
      {"a cursor position report", "\x1B[24;80R", "\x1B[24;80R"},
      {"Ctrl-Up", "\x1B[1;5A", "\x1B[1;5A"},
      {"a bare tilde still reaches the link", "~~~", "~~~"},
      {"Alt-Backspace", "\x1B\x7F", "\x1B\b"},
      {"ESC then a letter", "\x1Bx", "\x1Bx"},
      {"two keys back to back", "\x1B[3~\x1B[3~\x7F", "\x7F\x7F\b"},
      {"ESC ESC [ 5 ~", "\x1B\x1B[5~", "\x1B\x1B[V"},
      {"a control byte breaks a sequence", "\x1B[3\r~", "\x1B[3\r~"},
      {"CP437 text", "\x82t\xE9\xFE", "\x82t\xE9\xFE"},
      {"a line end", "ab\r", "ab\r"},
  };
  for (const Case& c : cases) {
    TerminalKeys k;
    EXPECT_EQ(translate(k, c.in, 1000), c.out) << c.what << ": " << shown(c.in);
    // Each input ends on a finished key or plain bytes, so nothing may stay behind, not even after
    // a sequence that was dropped.
    EXPECT_FALSE(kernel::keys_held(k)) << c.what;
  }
}

// Every key cut anywhere between two reads comes out as it does whole.
TEST(TerminalKeys, AKeyCutBetweenReadsComesWhole) {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"x\x1B[3~y", "x\x7Fy"}, {"\x1B[5~", "\x1B[V"}, {"\x1B[15~", "\x1BOt"}, {"\x1B[200~", ""},
      {"\x1BOF", "\x1B[K"},    {"\x1B[F", "\x1B[K"},  {"\x1BOP", "\x1BOP"},   {"\x1B[24;80R", "\x1B[24;80R"}};
  for (const auto& [in, out] : keys) {
    // Starts at 1 and stops before the size, so neither part is empty: the six bytes of
    // "x\x1B[3~y" give five cuts.
    for (size_t cut = 1; cut < in.size(); ++cut) {
      TerminalKeys k;
      std::string got = translate(k, in.substr(0, cut), 1000);
      // 49 ms after the first part, the last moment before bytes held since 1000 fall due at 1050.
      got += translate(k, in.substr(cut), 1049);
      EXPECT_EQ(got, out) << shown(in) << " cut after " << cut;
      EXPECT_FALSE(kernel::keys_held(k));
    }
  }
}

TEST(TerminalKeys, WhatIsHeldGoesOnAsItIsAfterFiftyMilliseconds) {
  TerminalKeys k;
  EXPECT_EQ(translate(k, "\x1B", 1000), "");  // the Escape key, or the start of one
  EXPECT_TRUE(kernel::keys_held(k));
  // 1000, when the ESC came, plus 50.
  EXPECT_EQ(kernel::held_keys_due(k), 1050);
  EXPECT_EQ(release(k), "\x1B");
  EXPECT_FALSE(kernel::keys_held(k));

  // The due time counts from the first byte; a read that comes later lets
  // what was held go first, as it is, and the rest is read afresh.
  EXPECT_EQ(translate(k, "\x1B[", 2000), "");
  EXPECT_EQ(translate(k, "3", 2030), "");
  // Still 2000 + 50: the byte that came at 2030 joined the held ones without putting off their
  // time.
  EXPECT_EQ(kernel::held_keys_due(k), 2050);
  // A read at exactly the due time is already too late. The held "\x1B[3" goes out unchanged and
  // the tilde follows as plain text, where one millisecond earlier the four bytes would have
  // become Delete, "\x7F".
  EXPECT_EQ(translate(k, "~", 2050), "\x1B[3~");
  EXPECT_FALSE(kernel::keys_held(k));

  // Just before it is due the key is still whole.
  EXPECT_EQ(translate(k, "\x1B[", 3000), "");
  // Due at 3050, so at 3049 the two parts still join into PgDn.
  EXPECT_EQ(translate(k, "6~", 3049), "\x1B[U");

  // A read with nothing in it releases only what is due.
  EXPECT_EQ(translate(k, "\x1B", 4000), "");
  // An empty read does the timing check too: one millisecond early it gives nothing and keeps the
  // ESC, and at 4050 it lets it go.
  EXPECT_EQ(translate(k, "", 4049), "");
  EXPECT_EQ(translate(k, "", 4050), "\x1B");
}

TEST(TerminalKeys, AnOverlongSequenceGoesOnAsItCame) {
  TerminalKeys k;
  // 33 bytes. A short unknown sequence that ends in a tilde is dropped whole, like ESC [ 16 ~
  // above, but one this long comes out unchanged, its tilde included, and leaves nothing held.
  std::string in = "\x1B[" + std::string(30, '1') + "~";
  EXPECT_EQ(translate(k, in, 1000), in);
  EXPECT_FALSE(kernel::keys_held(k));
}

}  // namespace
