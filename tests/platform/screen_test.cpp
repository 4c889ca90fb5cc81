// The cell buffer, its ANSI interpreter and the terminal renderer.
#include <gtest/gtest.h>

#include "platform/cp437.h"
#include "platform/screen.h"
#include "platform/screen_buffer.h"
#include "platform/screen_renderer.h"

using namespace platform;

namespace {

// A fresh screen whose console output is kept in a string. console is declared before s because
// the screen is given its address: members are built in order and destroyed in reverse, so the
// string outlives the screen.
struct Fixture {
  std::string console;
  std::unique_ptr<Screen> s = make_memory_screen(&console);
  void push(const std::string& bytes) { s->console_write(bytes.data(), bytes.size()); }
  std::pair<int, int> cursor() {
    int r, c;
    s->get_cursor(r, c);
    return {r, c};
  }
};

}  // namespace

// Rows and columns count from 1 in the sequences and from 0 in the buffer, with 0 or a missing
// number read as 1. For example, 10;10H goes to (9, 9), 2A up to row 7 and 3C right to column 12.
TEST(ScreenAnsi, CursorPositioningIsOneBasedAndClamped) {
  struct Case {
    const char* bytes;
    int row, col;
  } cases[] = {
      {"\x1b[0;0H", 0, 0},
      {"\x1b[H", 0, 0},
      {"\x1b[4;2H", 3, 1},
      {"\x1b[0;70H", 0, 69},
      {"\x1b[99;99H", 24, 79},
      {"\x1b[5H", 4, 0},
      {"\x1b[;7H", 0, 6},
      {"\x1b[3;4f", 2, 3},
      {"\x1b[10;10H\x1b[2A\x1b[3C", 7, 12},
      {"\x1b[1;1H\x1b[5D\x1b[B", 1, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.push(c.bytes);
    // Adding 1 skips the ESC, so a failure message does not send a live sequence to the terminal.
    EXPECT_EQ(f.cursor(), std::make_pair(c.row, c.col)) << c.bytes + 1;
  }
}

// The attribute holds the foreground in bits 0 to 2, bright in bit 3, the background in bits 4 to
// 6 and blink in bit 7. ANSI and the PC number red and blue the other way round: in 1;33;44 yellow
// 3 becomes 6, bright makes it E, and blue 4 becomes 1, giving 0x1E.
TEST(ScreenAnsi, SgrBecomesTheAttributeOfText) {
  struct Case {
    const char* sgr;
    uint8_t attr;
  } cases[] = {
      {"\x1b[0;30;47m", 0x70},  // the status bar: black on light grey
      {"\x1b[0m", 0x07},           {"\x1b[m", 0x07},     {"\x1b[0;1;40;34m", 0x09}, {"\x1b[0;1;36;40m", 0x0B},
      {"\x1b[0;1;5;31;40m", 0x8C}, {"\x1b[0;31m", 0x04}, {"\x1b[0;1;30;40m", 0x08}, {"\x1b[0;32;40m", 0x02},
      {"\x1b[1;33;44m", 0x1E},     {"\x1b[7m", 0x70},    {"\x1b[0;94m", 0x09},      {"\x1b[1m\x1b[22m", 0x07},
  };
  for (const Case& c : cases) {
    Fixture f;
    // A colour sequence changes no cell by itself; the X after it carries the attribute to where
    // it can be read.
    f.push(std::string(c.sgr) + "X");
    EXPECT_EQ(f.s->cell(0, 0).glyph, 'X');
    EXPECT_EQ(f.s->cell(0, 0).attr, c.attr) << c.sgr + 1;
  }
}

TEST(ScreenAnsi, StatusBarLineLandsOnRowZeroAndTheClockInTheLastElevenColumns) {
  Fixture f;
  // The cursor starts away from row 0, so the bar can only get there by its own positioning.
  f.s->set_cursor(12, 5);
  // 69 dashes fill columns 0 to 68, and the 11 characters of the clock, placed at column 69,
  // complete the 80.
  std::string bar = "\x1b[0;0H\x1b[0;30;47m" + std::string(69, '-') + "\x1b[0m";
  f.push(bar);
  f.push("\x1b[0;70H\x1b[0;30;47m10:04:59 am\x1b[0m");
  EXPECT_EQ(row_text(*f.s, 0), std::string(69, '-') + "10:04:59 am");
  for (int c = 0; c < 80; ++c) EXPECT_EQ(f.s->cell(0, c).attr, 0x70) << c;
  EXPECT_EQ(f.cursor(), std::make_pair(1, 0)) << "the text wrapped after column 79";
  EXPECT_EQ(f.console, bar + "\x1b[0;70H\x1b[0;30;47m10:04:59 am\x1b[0m") << "console keeps every byte";
}

TEST(ScreenAnsi, TeletypeControlsWrapAndScroll) {
  Fixture f;
  f.push("ab\rc");
  EXPECT_EQ(row_text(*f.s, 0).substr(0, 2), "cb");
  f.push("\nx");
  EXPECT_EQ(f.s->cell(1, 0).glyph, 'x') << "LF starts the next line";
  // The cursor stands at column 1 after the x: the first BS takes it to 0, the other two leave it
  // there, and y overwrites x.
  f.push("\b\b\by");
  EXPECT_EQ(f.s->cell(1, 0).glyph, 'y') << "BS stops at column 0";
  f.push("\x07");
  EXPECT_EQ(f.cursor(), std::make_pair(1, 1)) << "BEL shows nothing";
  // Tab stops are 8 columns apart, so column 1 moves on to 8.
  f.push("\t");
  EXPECT_EQ(f.cursor(), std::make_pair(1, 8));

  Fixture g;
  g.push("top");
  // Writing to the last cell wraps at once, without waiting for another character: the screen
  // scrolls, Z moves from row 24 to 23, and the cursor ends at the start of the new blank row.
  g.push("\x1b[25;80HZ");
  EXPECT_EQ(g.s->cell(23, 79).glyph, 'Z') << "the last cell scrolls the screen up";
  EXPECT_EQ(row_text(*g.s, 24), std::string(80, ' '));
  EXPECT_EQ(g.cursor(), std::make_pair(24, 0));
  EXPECT_EQ(row_text(*g.s, 0), std::string(80, ' ')) << "row 0 went off the top";
}

TEST(ScreenAnsi, EraseAndSaveRestore) {
  Fixture f;
  // Bright turns the default 0x07 into 0x0F, and the blue background makes it 0x1F, the attribute
  // the later erase must fill with.
  f.push("\x1b[1;44mfilled");
  f.push("\x1b[5;5H\x1b[s\x1b[1;1H\x1b[u*");
  EXPECT_EQ(f.s->cell(4, 4).glyph, '*');
  f.push("\x1b[2J");
  EXPECT_EQ(f.cursor(), std::make_pair(0, 0)) << "2J homes the cursor";
  EXPECT_EQ(f.s->cell(0, 0).glyph, ' ');
  EXPECT_EQ(f.s->cell(24, 79).attr, 0x1F) << "erased in the current colours";
  // The cursor is put on the b, and K blanks from there to the end of the line, so only the a
  // remains.
  f.push("\x1b[0mabc\x1b[1;2H\x1b[K");
  EXPECT_EQ(row_text(*f.s, 0).substr(0, 3), "a  ");
  f.push("\x1b[?25l");
  // The cast is unchecked and relies on make_memory_screen returning a ScreenBuffer.
  EXPECT_FALSE(static_cast<ScreenBuffer&>(*f.s).cursor_visible());
  f.push("\x1b[?25h");
  EXPECT_TRUE(static_cast<ScreenBuffer&>(*f.s).cursor_visible());
}

TEST(ScreenAnsi, BrokenAndUnknownSequencesDoNoHarm) {
  Fixture f;
  f.push("\x1b[99999999999999999;5H");  // huge numbers are capped and clamped
  EXPECT_EQ(f.cursor(), std::make_pair(24, 4));
  f.push("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;31m");  // more parameters than kept
  f.push("\x1b[=3h\x1b[5n\x1bZ");                                         // unknown: ignored
  f.push("\x1b[3\nQ");  // a control byte breaks a sequence off and acts
  // Q in column 0 shows that the newline was carried out, as the cursor had been at column 4.
  // Being on the bottom row already, it stays on row 24.
  EXPECT_EQ(f.s->cell(24, 0).glyph, 'Q');
}

TEST(ScreenBios, ScrollsFillWithTheGivenAttribute) {
  Fixture f;
  // Marks each row with a letter in column 0, A on row 0 to Y on row 24, so the scrolls can be
  // followed.
  for (int r = 0; r < 25; ++r) {
    f.s->set_cursor(r, 0);
    f.s->write_char(static_cast<uint8_t>('A' + r), 0x1E);
  }
  EXPECT_EQ(f.cursor(), std::make_pair(24, 0)) << "write_char leaves the cursor";
  f.s->scroll_up(1, 0, 24, 79, 1, 0x07);
  EXPECT_EQ(f.s->cell(0, 0).glyph, 'A') << "row 0 is outside the window";
  EXPECT_EQ(f.s->cell(1, 0).glyph, 'C');
  EXPECT_EQ(f.s->cell(24, 0).glyph, ' ');
  EXPECT_EQ(f.s->cell(24, 0).attr, 0x07);
  // The whole screen moves down by 2: the A of row 0 arrives on row 2, and rows 0 and 1 are blank.
  f.s->scroll_down(0, 0, 24, 79, 2, 0x07);
  EXPECT_EQ(f.s->cell(2, 0).glyph, 'A');
  EXPECT_EQ(f.s->cell(1, 0).glyph, ' ');
  f.s->scroll_up(0, 0, 0, 79, 0, 0x07);  // lines 0 blanks the rectangle
  EXPECT_EQ(row_text(*f.s, 0), std::string(80, ' '));
  f.s->scroll_up(3, 0, 4, 0, 9, 0x70);  // more lines than the rectangle: blanked too
  EXPECT_EQ(f.s->cell(3, 0).attr, 0x70);
  EXPECT_EQ(f.s->cell(3, 1).glyph, ' ') << "unchanged right of the rectangle";
  f.s->set_cursor(-3, 200);
  EXPECT_EQ(f.cursor(), std::make_pair(0, 79));
  EXPECT_EQ(f.s->cell(30, 0).glyph, ' ') << "outside the screen reads as a blank";
}

TEST(ScreenRenderer, DrawsOnlyWhatChanged) {
  ScreenBuffer b;
  ScreenRenderer r;
  std::string out;
  // A new renderer knows nothing of what the terminal shows, so its first call clears it.
  r.render(b, out);
  EXPECT_EQ(out, "\x1b[0m\x1b[H\x1b[2J\x1b[1;1H\x1b[?25h") << "a blank screen is one clear";
  out.clear();
  r.render(b, out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  b.set_cursor(0, 20);
  b.write_char(0xB3, 0x70);
  b.set_cursor(0, 21);
  b.write_char('N', 0x70);
  b.set_cursor(5, 0);
  b.write_char(0xFE, 0x8C);
  b.set_cursor(10, 3);
  b.set_cursor_visible(false);
  out.clear();
  r.render(b, out);
  // Cells next to each other with the same attribute share one move and one colour sequence, so
  // the N follows directly. The cursor's own place and visibility come last, after drawing has
  // moved it about.
  EXPECT_EQ(out,
            "\x1b[1;21H\x1b[0;30;47m\xE2\x94\x82N"  // the bar's line, one move for both cells
            "\x1b[6;1H\x1b[0;91;40;5m\xE2\x96\xA0"  // blinking bright red square
            "\x1b[11;4H\x1b[?25l");
  b.invalidate();
  out.clear();
  r.invalidate();
  r.render(b, out);
  // rfind with position 0 tests the beginning only; what is redrawn after the clear is left open.
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "after a program the terminal is drawn anew";
}

TEST(ScreenRenderer, LeavesTheCursorBelowTheText) {
  ScreenBuffer b;
  ScreenRenderer r;
  std::string msg = "Line one\nLine two\n";
  b.console_write(msg.data(), msg.size());
  std::string out;
  // Rendering first and then emptying out leaves only what leave itself sends. Two lines of text
  // put the cursor on row 2, which is 3 in the sequence.
  r.render(b, out);
  out.clear();
  r.leave(b, out);
  EXPECT_EQ(out, "\x1b[0m\x1b[?25h\x1b[3;1H");
}

TEST(ScreenRenderer, Cp437GlyphsAndColours) {
  EXPECT_STREQ(cp437_utf8(0xB3), "\xE2\x94\x82");  // single vertical line
  EXPECT_STREQ(cp437_utf8(0xC4), "\xE2\x94\x80");  // single horizontal line
  EXPECT_STREQ(cp437_utf8(0xCD), "\xE2\x95\x90");  // double horizontal line
  EXPECT_STREQ(cp437_utf8(0xFE), "\xE2\x96\xA0");  // the square
  EXPECT_STREQ(cp437_utf8('A'), "A");
  EXPECT_STREQ(cp437_utf8(0x00), " ");
  std::string s;
  // The low digit E is bright yellow, 93, and the high digit 1 is blue, 44. Bright colours use the
  // 90s codes, not the bold attribute.
  ScreenRenderer::sgr(0x1E, s);
  EXPECT_EQ(s, "\x1b[0;93;44m");
  s.clear();
  ScreenRenderer::sgr(0x07, s);
  EXPECT_EQ(s, "\x1b[0;37;40m");
}
