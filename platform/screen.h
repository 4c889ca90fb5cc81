// screen - the local 80x25 text screen: the BIOS video operations of page
// 0 on a cell buffer, and the host's standard output through an ANSI
// interpreter into the same buffer. When standard output is a terminal the
// buffer is drawn on it (changed cells only, on flush); otherwise the bytes
// written to standard output go out unchanged.
//
//   set_cursor, get_cursor - BIOS 02h, 03h (row 0 to 24, column 0 to 79)
//   scroll_up, scroll_down - BIOS 06h, 07h over a rectangle; lines 0 blanks it
//   write_char             - BIOS 09h: glyph and attribute at the cursor,
//                            the cursor does not move
//   set_cursor_visible     - hide or show the text cursor
//   console_write          - bytes the host writes to standard output
//   flush                  - draw what changed (before every wait)
//   invalidate             - the terminal was used by someone else: the
//                            next flush draws everything
//   on_terminal            - whether the screen is drawn on a terminal
//                            (false: standard output goes to a file or pipe)
//   cell                   - what a cell holds
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;

struct Cell {
  uint8_t glyph = ' ';
  uint8_t attr = 0x07;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual void set_cursor(int row, int col) = 0;
  virtual void get_cursor(int& row, int& col) = 0;
  virtual void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) = 0;
  virtual void scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr) = 0;
  virtual void write_char(uint8_t glyph, uint8_t attr) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual void console_write(const char* data, size_t size) = 0;
  virtual void flush() = 0;
  virtual Cell cell(int row, int col) const = 0;
  virtual void invalidate() {}
  virtual bool on_terminal() const { return true; }
};

Screen& screen();
void use_screen(Screen* s);  // nullptr: back to the real screen

// A screen in memory for tests: the same buffer and ANSI interpreter, with
// the bytes written to standard output collected in `console`; it stands
// for a terminal unless `on_terminal` says otherwise.
class MemoryScreen;
std::unique_ptr<Screen> make_memory_screen(std::string* console, bool on_terminal = true);

// Text of a row (glyph bytes), for tests.
std::string row_text(const Screen& s, int row);

}  // namespace platform
