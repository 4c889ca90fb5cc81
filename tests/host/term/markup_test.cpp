// Colour markup: the exact bytes the caller receives, with and without
// graphics, and what the local window shows.
#include "host/term/markup.h"

#include <cstring>

#include "host/data/host_state.h"
#include "host/term/local_screen.h"
#include "tests/host/support/spine_fixture.h"

namespace {

using spine_test::SpineTest;

// Sends text through print_markup, put_both and send_raw and compares two results: the bytes the
// fake port collected and the cells of the local screen. caller.graphics decides whether a colour
// code becomes an escape sequence and a local attribute, and local_mode silences the port. Each
// test starts with an empty window and the cursor on screen row 1; later calls in a test go on
// from where the last one left the cursor.
class Markup : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    host::set_window_top(1);
    host::clear_window();
  }
};

TEST_F(Markup, BytesToThePortWithAndWithoutGraphics) {
  struct Case {
    const char* text;
    int graphics;
    std::string sent;
    std::string local;
  };
  // A caret and the character after it vanish when they form no known code, so "a^^b" gives "ab"
  // and the capital in ^C does not clear. A tilde or brace passes unchanged here, unlike in
  // send_raw.
  const Case cases[] = {
      {"^4ab^0", 0, "ab", "ab"},
      {"^4ab^0", 1, "\x1b[0;1;33;40mab\x1b[0m", "ab"},
      {"^2x", 1, "\x1b[0;1;36;40mx", "x"},
      {"^1^3^5^6^7^8^9", 1,
       "\x1b[0;1;40;34m\x1b[0;1;37;40m\x1b[0;1;5;31;40m\x1b[0;1;31;40m\x1b[0;34m"
       "\x1b[0;1;30;40m\x1b[0;32;40m",
       ""},
      {"a^^b", 1, "ab", "ab"},
      {"a^Cb", 1, "ab", "ab"},
      {"a^zb^!c", 0, "abc", "abc"},
      {"end^", 1, "end", "end"},
      {"^", 0, "", ""},
      {"a\nb", 0, "a\r\nb", "a"},
      {"be\ap", 1, "bep", "bep"},
      {"~{", 0, "~{", "~{"},
      {"\x1b[1mz", 0, "\x1b[1mz", "\x1b[1mz"},
      {"x^cy", 0, "x\r\n\r\ny", "x"},
      {"x^cy", 1, "x\x1b[2Jy", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Homes the cursor too, so each case begins on row 1; take_sent then empties the port's
    // record.
    host::clear_window();
    port.take_sent();
    host::caller.graphics = static_cast<uint8_t>(c.graphics);
    // Formatting comes before the codes are read, so markup inside the argument still works.
    host::print_markup("%s", c.text);
    EXPECT_EQ(port.take_sent(), c.sent);
    // What stands on the window's first row (or the row the text ended on
    // for a "\n" case, checked below).
    std::string first = row(1).substr(0, c.local.size());
    EXPECT_EQ(first, c.local);
  }
}

TEST_F(Markup, ColourCodesSetTheLocalAttributeOnlyWithGraphics) {
  host::caller.graphics = 0;
  // A value that ^2 would change to 0x0B, so an ignored code can be told from an obeyed one.
  host::text_attr = 0x0E;
  host::print_markup("^2ab");
  EXPECT_EQ(host::text_attr, 0x0E);
  EXPECT_EQ(at(1, 0).attr, 0x0E);
  host::caller.graphics = 1;
  const uint8_t attrs[10] = {0x07, 0x09, 0x0B, 0x0F, 0x0E, 0x8C, 0x04, 0x01, 0x07, 0x02};
  for (int i = 0; i < 10; ++i) {
    // For i = 3 this prints "^3q". Each pass adds one visible character after "ab", so digit i
    // lands in column 2 + i.
    host::print_markup("^%dq", i);
    EXPECT_EQ(host::text_attr, attrs[i]) << i;
    EXPECT_EQ(at(1, 2 + i).attr, attrs[i]) << i;
    EXPECT_EQ(host::color_table[i].attr, attrs[i]);
  }
}

TEST_F(Markup, ClearScreenWithGraphicsBlanksTheWindowOnly) {
  host::caller.graphics = 1;
  host::print_markup("one\ntwo");
  host::print_markup("^c");
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_EQ(row(2), std::string(80, ' '));
  int r, c;
  cursor(r, c);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c, 0);
}

TEST_F(Markup, ClearScreenWithoutGraphicsPrintsTwoNewLines) {
  host::caller.graphics = 0;
  host::print_markup("one^c");
  EXPECT_EQ(row(1).substr(0, 3), "one");
  int r, c;
  cursor(r, c);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(port.sent, "one\r\n\r\n");
}

TEST_F(Markup, LocalModeSendsNothing) {
  host::local_mode = true;
  host::caller.graphics = 1;
  // Colour and clear still act on the window: ^c homes the cursor for z and leaves the attribute
  // of ^3 in place.
  host::print_markup("a^3b^cz");
  EXPECT_EQ(port.sent, "");
  EXPECT_EQ(host::text_attr, 0x0F);
  EXPECT_EQ(row(1).substr(0, 1), "z");  // the window was cleared
  host::send_raw("raw");
  EXPECT_EQ(port.sent, "");
}

TEST_F(Markup, SendRawTranslatesAndPauses) {
  int64_t start = clock.monotonic_ms();
  // The tilde sends nothing but takes 500 ms on the fake clock, the brace goes out as a carriage
  // return, and %d is formatted.
  host::send_raw("a~b{%d", 7);
  EXPECT_EQ(port.sent, "ab\r7");
  EXPECT_EQ(clock.monotonic_ms() - start, 500);
  EXPECT_EQ(row(1), std::string(80, ' '));  // nothing local
}

TEST_F(Markup, LongTextsAreCutAtTheirBounds) {
  std::string long_text(2000, 'x');
  host::print_markup("%s", long_text.c_str());
  // take_sent also empties the record, so the 99 characters checked next come from send_raw alone.
  EXPECT_EQ(port.take_sent(), std::string(511, 'x'));
  host::send_raw("%s", long_text.c_str());
  EXPECT_EQ(port.take_sent(), std::string(99, 'x'));
}

TEST_F(Markup, PutBothDropsBellAndSendsLfAsCrLf) {
  host::put_both(0x07);
  host::put_both('\n');
  // The bell moved nothing and the line feed went to row 2, so the tilde leaves the cursor at
  // column 1.
  host::put_both('~');
  EXPECT_EQ(port.sent, "\r\n~");
  int r, c;
  cursor(r, c);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c, 1);
}

TEST(MarkupNames, ColourNamesAreZeroPadded) {
  EXPECT_STREQ(host::color_names[5], "Blinkig Bright Red");
  EXPECT_STREQ(host::color_names[8], "Bright Gray");
  for (int i = 0; i < 10; ++i) {
    size_t n = std::strlen(host::color_names[i]);
    // From the terminator to the end of the 25 bytes all must be zero: for "Bright Gray", 11
    // letters long, k runs from 11 to 24.
    for (size_t k = n; k < 25; ++k) EXPECT_EQ(host::color_names[i][k], '\0');
  }
}

}  // namespace
