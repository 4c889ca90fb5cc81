// The local window's cursor arithmetic, the status bar and the clock.
#include "host/term/local_screen.h"

#include "host/data/config.h"
#include "host/data/host_state.h"
#include "tests/host/support/spine_fixture.h"

namespace {

using spine_test::SpineTest;

// Drives the local window through put_local, set_cursor and the bar and clock calls, then reads
// cells and cursor back from the test screen. SetUp puts the window top at 1, so row 0 belongs to
// the bar and the window spans screen rows 1 to 24. host::set_cursor takes the column first and a
// row counted from the window top, while where() gives the screen row first: set_cursor(79, 3)
// reads back as (4, 79).
class LocalScreen : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    // The top is set before the clear, because the clear starts at the window top and homes the
    // cursor there.
    host::set_window_top(1);
    host::clear_window();
    console.clear();
  }
  void put(const std::string& s) {
    for (unsigned char c : s) host::put_local(c);
  }
  std::pair<int, int> where() {
    int r, c;
    cursor(r, c);
    return {r, c};
  }
};

using RowCol = std::pair<int, int>;

TEST_F(LocalScreen, TeletypeMovesAndWraps) {
  put("ab");
  EXPECT_EQ(where(), RowCol(1, 2));
  // A carriage return keeps the row, so the next text overwrites "ab"; the line feed after it also
  // returns to column 0.
  put("\r");
  EXPECT_EQ(where(), RowCol(1, 0));
  put("xy\n");
  EXPECT_EQ(where(), RowCol(2, 0));
  EXPECT_EQ(row(1).substr(0, 2), "xy");
  host::set_cursor(79, 3);
  // The wrap happens at once: the glyph lands in column 79 and the cursor already stands on the
  // next row.
  put("Z");
  EXPECT_EQ(where(), RowCol(5, 0));
  EXPECT_EQ(at(4, 79).glyph, 'Z');
}

TEST_F(LocalScreen, DrawingInTheLastCellScrollsTheWindowNotTheBar) {
  host::draw_status_bar();
  std::string bar = row(0);
  // Window row 1 is screen row 2, so a single scroll brings this text to screen row 1.
  host::set_cursor(0, 1);
  put("second");
  host::set_cursor(0, 23);
  put("bottom");
  // Set only now, so that the attribute of Q can be told from that of the blank line the scroll
  // brings in.
  host::text_attr = 0x1E;
  host::set_cursor(79, 23);
  put("Q");
  EXPECT_EQ(where(), RowCol(24, 0));
  EXPECT_EQ(row(0), bar);
  EXPECT_EQ(row(23).substr(0, 6), "bottom");
  EXPECT_EQ(at(23, 79).glyph, 'Q');
  EXPECT_EQ(at(23, 79).attr, 0x1E);
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(at(24, 0).attr, 0x07);           // new line blank in 07h, not text_attr
  EXPECT_EQ(row(1).substr(0, 6), "second");  // was row 2
}

TEST_F(LocalScreen, LineFeedOnTheBottomScrolls) {
  host::set_cursor(5, 23);
  put("last\n");
  EXPECT_EQ(where(), RowCol(24, 0));
  EXPECT_EQ(row(23).substr(5, 4), "last");
}

TEST_F(LocalScreen, BackspaceAtTheEdges) {
  // The window's top left cell is screen (1, 0); a backspace there must not climb into the bar.
  host::set_cursor(0, 0);
  put("\b");
  EXPECT_EQ(where(), RowCol(1, 0));
  // Screen (5, 0): a backspace in column 0 goes to the end of the row above.
  host::set_cursor(0, 4);
  put("\b");
  EXPECT_EQ(where(), RowCol(4, 79));
  put("\b");
  EXPECT_EQ(where(), RowCol(4, 78));
  put("x\b");
  EXPECT_EQ(at(4, 78).glyph, 'x');  // nothing is erased
}

TEST_F(LocalScreen, SetCursorClampsToTheWindow) {
  struct Case {
    int16_t col, row;
    int screen_row, screen_col;
  };
  // Columns are held to 0..79 and rows to the window: row 24 would be screen row 25 and becomes
  // 24, while row -3 becomes screen row 1.
  const Case cases[] = {
      {100, 50, 24, 79}, {-5, -3, 1, 0}, {10, 2, 3, 10}, {79, 23, 24, 79}, {0, 24, 24, 0},
  };
  for (const Case& c : cases) {
    host::set_cursor(c.col, c.row);
    EXPECT_EQ(where(), RowCol(c.screen_row, c.screen_col)) << c.col << "," << c.row;
  }
  host::set_cursor(7, 3);
  EXPECT_EQ(host::cursor_col(), 7);
  EXPECT_EQ(host::cursor_row(), 3);
}

TEST_F(LocalScreen, ClearWindowKeepsTheBarRow) {
  host::draw_status_bar();
  std::string bar = row(0);
  // Leaves text on two rows and the cursor on the second, so both the blanking and the homing
  // show.
  put("text\nmore");
  host::clear_window();
  EXPECT_EQ(row(0), bar);
  for (int r = 1; r < 25; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(where(), RowCol(1, 0));
}

TEST_F(LocalScreen, WindowTopBothWays) {
  host::draw_status_bar();
  put("keep");
  // The bar goes away: row 0 is blanked.
  host::set_window_top(0);
  EXPECT_EQ(host::window_top, 0);
  EXPECT_EQ(row(0), std::string(80, ' '));
  EXPECT_EQ(row(1).substr(0, 4), "keep");
  // Back with the cursor on row 0: the screen scrolls down one row.
  screen->set_cursor(0, 3);
  // The Screen call above takes the row first, so the t goes to row 0, column 3. The cursor ends
  // at (0, 4) and moves down with the text to (1, 4).
  host::put_local('t');
  host::set_window_top(1);
  EXPECT_EQ(host::window_top, 1);
  EXPECT_EQ(where(), RowCol(1, 4));
  EXPECT_EQ(row(1).substr(3, 1), "t");
  EXPECT_EQ(row(2).substr(0, 4), "keep");
  // Again from 0 with the cursor lower down: nothing scrolls.
  host::set_window_top(0);
  // With the top at 0, window and screen rows are the same, so this is screen row 5.
  host::set_cursor(0, 5);
  host::set_window_top(1);
  EXPECT_EQ(where(), RowCol(5, 0));
  EXPECT_EQ(row(2).substr(0, 4), "keep");
  // Equal: nothing.
  host::set_window_top(1);
  EXPECT_EQ(where(), RowCol(5, 0));
}

TEST_F(LocalScreen, StatusBarTextAndBytes) {
  struct Case {
    const char* user;
    bool carrier;
    int graphics;
    bool dv;
    int16_t node;
    std::string row0;
  };
  const std::string tail = "\263           ";
  // A name is padded or cut to 20 columns, but the node number is not padded, so Node 12 pushes
  // the tail one column right. The first case has graphics 1, yet its field is blank without a
  // carrier.
  const Case cases[] = {
      {"System", false, 1, false, 1,
       "System              \263      \263    \263 Corvane 1.7 \263 OffLine \263 Node 1 " + tail},
      {"Joe Caller", true, 0, true, 2,
       "Joe Caller          \263 Asc  \263 DV \263 Corvane 1.7 \263 Online  \263 Node 2 " + tail},
      {"A Very Long Name Of Caller", true, 1, false, 12,
       "A Very Long Name Of \263 Ansi \263    \263 Corvane 1.7 \263 Online  \263 Node 12 " + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    std::snprintf(host::status_user, sizeof host::status_user, "%.20s", c.user);
    port.carrier_on = c.carrier;
    host::caller.graphics = static_cast<uint8_t>(c.graphics);
    host::desqview = c.dv;
    host::node = c.node;
    // Screen (7, 13), checked at the end: drawing the bar must put the cursor back.
    host::set_cursor(13, 6);
    console.clear();
    host::draw_status_bar();
    EXPECT_EQ(console, "\x1b[0;0H\x1b[0;30;47m" + c.row0 + "\x1b[0m");
    // std::min keeps the unsigned subtraction from wrapping if a bar text were longer than 80.
    std::string expected = c.row0 + std::string(80 - std::min<size_t>(80, c.row0.size()), ' ');
    EXPECT_EQ(row(0), expected.substr(0, 80));
    EXPECT_EQ(at(0, 0).attr, 0x70);
    EXPECT_EQ(where(), RowCol(7, 13));
  }
}

TEST_F(LocalScreen, StatusUserOfTwentyOneBytesUnterminated) {
  // With no zero byte in the field, the bar must stop by count, after 20 characters.
  std::memset(host::status_user, 'N', sizeof host::status_user);
  host::draw_status_bar();
  EXPECT_EQ(row(0).substr(0, 21), std::string(20, 'N') + "\263");
}

TEST_F(LocalScreen, ClockDrawsOncePerSecond) {
  clock.set_time_of_day(13, 5, 9);
  host::set_cursor(4, 4);
  EXPECT_TRUE(host::update_clock());
  // The escape sequence counts columns from 1, so 70 is cell 69, and the 11 characters end exactly
  // in cell 79.
  EXPECT_EQ(console, "\x1b[0;70H\x1b[0;30;47m13:05:09 pm\x1b[0m");
  EXPECT_EQ(row(0).substr(69), "13:05:09 pm");
  EXPECT_EQ(at(0, 69).attr, 0x70);
  EXPECT_EQ(where(), RowCol(5, 4));
  console.clear();
  // Still the same second, so the text is unchanged and nothing is written; one more millisecond
  // completes it.
  clock.advance_ms(999);
  EXPECT_FALSE(host::update_clock());
  EXPECT_EQ(console, "");
  clock.advance_ms(1);
  EXPECT_TRUE(host::update_clock());
  EXPECT_EQ(row(0).substr(69), "13:05:10 pm");
}

TEST_F(LocalScreen, ClockComparesIgnoringCase) {
  clock.set_time_of_day(9, 0, 0);
  // Differs from the current clock text only in the case of AM, which must not cause a redraw.
  std::snprintf(host::last_clock, sizeof host::last_clock, "09:00:00 AM");
  EXPECT_FALSE(host::update_clock());
}

}  // namespace
