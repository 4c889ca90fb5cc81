// screen_buffer - the 80x25 cell buffer behind every screen: the BIOS
// video operations, and an ANSI interpreter for the bytes written to
// standard output.
//
// The interpreter knows what the host and common ANSI text use:
//   ESC [ r ; c H / f  cursor position, 1-based (0 counts as 1), clamped
//   ESC [ n A/B/C/D    cursor up, down, forward, back
//   ESC [ n J          erase display (2: all, and home the cursor)
//   ESC [ n K          erase line
//   ESC [ ... m        SGR 0, 1, 2, 5, 7, 8, 22, 25, 27, 30-37, 39, 40-47,
//                      49, 90-97, 100-107 into a BIOS attribute
//   ESC [ s / u        save and restore the cursor
//   ESC [ ? 25 l / h   hide and show the cursor
// Plain bytes are teletype: CR to column 0, LF to column 0 of the next
// row, BS one left (not past column 0), TAB to the next multiple of 8, BEL
// nothing, every other byte a glyph in the current attribute; past column
// 79 the text wraps, and below row 24 the whole screen scrolls up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace platform {

class ScreenBuffer : public Screen {
 public:
  void set_cursor(int row, int col) override;
  void get_cursor(int& row, int& col) override;
  void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) override;
  void scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr) override;
  void write_char(uint8_t glyph, uint8_t attr) override;
  void set_cursor_visible(bool visible) override { visible_ = visible; }
  void console_write(const char* data, size_t size) override;
  void flush() override {}
  Cell cell(int row, int col) const override;

  bool cursor_visible() const { return visible_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  // The attribute the interpreter draws plain text with.
  uint8_t console_attr() const;

 protected:
  Cell cells_[SCREEN_ROWS][SCREEN_COLS];

 private:
  void interpret(uint8_t b);
  void teletype(uint8_t b);
  void newline();
  void run_csi(uint8_t final);
  void run_sgr();
  void erase(int from_row, int from_col, int to_row, int to_col);
  int param(int index, int fallback) const;

  int row_ = 0, col_ = 0;
  int saved_row_ = 0, saved_col_ = 0;
  bool visible_ = true;

  enum class State { Ground, Escape, Csi } state_ = State::Ground;
  static constexpr int MAX_PARAMS = 16;
  int params_[MAX_PARAMS] = {};
  int param_count_ = 0;
  bool param_started_ = false;
  bool private_ = false;

  int fg_ = 7, bg_ = 0;
  bool bright_ = false, blink_ = false, reverse_ = false, conceal_ = false;
};

}  // namespace platform
