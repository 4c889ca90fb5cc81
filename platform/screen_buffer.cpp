// The cell buffer's BIOS operations and its ANSI interpreter.
#include "platform/screen_buffer.h"

#include <algorithm>

namespace platform {
namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A scroll's window clipped to the screen, false when none of it is left;
// 0 lines, or as many as the window is high or more, blank all of it.
bool clip_scroll(int& top, int& left, int& bottom, int& right, int& lines) {
  top = clamp(top, 0, SCREEN_ROWS - 1);
  bottom = clamp(bottom, 0, SCREEN_ROWS - 1);
  left = clamp(left, 0, SCREEN_COLS - 1);
  right = clamp(right, 0, SCREEN_COLS - 1);
  if (top > bottom || left > right) return false;
  int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  return true;
}

// ANSI colour numbers (red = 1) to the PC's order (blue = 1).
constexpr int ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// Positions off the screen are pulled to the nearest edge, so the cursor can index cells_
// unchecked; the relative moves in run_csi lean on this.
void ScreenBuffer::set_cursor(int row, int col) {
  row_ = clamp(row, 0, SCREEN_ROWS - 1);
  col_ = clamp(col, 0, SCREEN_COLS - 1);
}

void ScreenBuffer::get_cursor(int& row, int& col) {
  row = row_;
  col = col_;
}

void ScreenBuffer::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  if (!clip_scroll(top, left, bottom, right, lines)) return;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      if (r + lines <= bottom)
        cells_[r][c] = cells_[r + lines][c];
      else
        cells_[r][c] = Cell{' ', attr};
    }
  }
}

void ScreenBuffer::scroll_down(int top, int left, int bottom, int right, int lines, uint8_t attr) {
  if (!clip_scroll(top, left, bottom, right, lines)) return;
  for (int r = bottom; r >= top; --r) {
    for (int c = left; c <= right; ++c) {
      if (r - lines >= top)
        cells_[r][c] = cells_[r - lines][c];
      else
        cells_[r][c] = Cell{' ', attr};
    }
  }
}

void ScreenBuffer::write_char(uint8_t glyph, uint8_t attr) { cells_[row_][col_] = Cell{glyph, attr}; }

Cell ScreenBuffer::cell(int row, int col) const {
  if (row < 0 || row >= SCREEN_ROWS || col < 0 || col >= SCREEN_COLS) return Cell{};
  return cells_[row][col];
}

// Blink is bit 7, the background bits 4 to 6, the foreground bits 0 to 3 with brightness as bit 3.
// Reverse swaps the three colour bits and leaves brightness with the foreground: bright 7 on 1 is
// 0x1F, reversed 0x79.
uint8_t ScreenBuffer::console_attr() const {
  int f = (fg_ & 7) | (bright_ ? 8 : 0);
  int b = bg_ & 7;
  if (reverse_) {
    int t = f & 7;
    f = b | (f & 8);
    b = t;
  }
  if (conceal_) f = b;
  return static_cast<uint8_t>((blink_ ? 0x80 : 0) | (b << 4) | f);
}

void ScreenBuffer::console_write(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) interpret(static_cast<uint8_t>(data[i]));
}

// The state is kept in members between bytes, so a sequence split over two console_write calls is
// still understood.
void ScreenBuffer::interpret(uint8_t b) {
  switch (state_) {
    case State::Ground:
      if (b == 0x1B)
        state_ = State::Escape;
      else
        teletype(b);
      return;
    case State::Escape:
      if (b == '[') {
        state_ = State::Csi;
        param_count_ = 0;
        param_started_ = false;
        private_ = false;
        std::fill(std::begin(params_), std::end(params_), 0);
      } else {
        // A byte other than [ is swallowed together with its ESC, except a second ESC, which
        // starts over.
        state_ = State::Ground;
        if (b == 0x1B) state_ = State::Escape;
      }
      return;
    case State::Csi:
      if (b >= '0' && b <= '9') {
        if (!param_started_) {
          param_started_ = true;
          if (param_count_ < MAX_PARAMS) ++param_count_;
        }
        int& p = params_[param_count_ - 1];
        // Growth stops at 10000, so a long run of digits cannot overflow; the largest value
        // reached is 99999.
        if (p < 10000) p = p * 10 + (b - '0');
      } else if (b == ';') {
        // In 5;;7 the second semicolon counts an empty parameter, left at 0, so that 7 becomes the
        // third.
        if (!param_started_ && param_count_ < MAX_PARAMS) ++param_count_;  // empty parameter
        param_started_ = false;
      } else if (b == '?' || b == '=' || b == '<' || b == '>') {
        private_ = true;
      } else if (b >= 0x20 && b <= 0x2F) {
        // intermediate bytes: none of ours use them
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        run_csi(b);
      } else {
        // A control byte breaks the sequence off and acts as usual.
        state_ = State::Ground;
        // The state is Ground by now, so this goes one level deep, and an ESC in mid-sequence
        // begins a new one.
        interpret(b);
      }
      return;
  }
}

// The fallback serves parameters that were not counted; an explicit 0 comes back as 0, which is
// why count and the H case raise it to 1.
int ScreenBuffer::param(int index, int fallback) const {
  if (index >= param_count_) return fallback;
  return params_[index];
}

void ScreenBuffer::run_csi(uint8_t final) {
  if (private_) {
    if (param(0, 0) == 25 && (final == 'l' || final == 'h')) visible_ = (final == 'h');
    return;
  }
  auto count = [&] {
    int n = param(0, 1);
    return n < 1 ? 1 : n;
  };
  switch (final) {
    case 'H':
    case 'f': {
      int r = param(0, 1), c = param(1, 1);
      set_cursor((r < 1 ? 1 : r) - 1, (c < 1 ? 1 : c) - 1);
      break;
    }
    case 'A': set_cursor(row_ - count(), col_); break;
    case 'B': set_cursor(row_ + count(), col_); break;
    case 'C': set_cursor(row_, col_ + count()); break;
    case 'D': set_cursor(row_, col_ - count()); break;
    case 'J':
      switch (param(0, 0)) {
        case 0: erase(row_, col_, SCREEN_ROWS - 1, SCREEN_COLS - 1); break;
        case 1: erase(0, 0, row_, col_); break;
        case 2:
          erase(0, 0, SCREEN_ROWS - 1, SCREEN_COLS - 1);
          set_cursor(0, 0);
          break;
        default: break;
      }
      break;
    case 'K':
      switch (param(0, 0)) {
        case 0: erase(row_, col_, row_, SCREEN_COLS - 1); break;
        case 1: erase(row_, 0, row_, col_); break;
        case 2: erase(row_, 0, row_, SCREEN_COLS - 1); break;
        default: break;
      }
      break;
    case 'm': run_sgr(); break;
    case 's':
      saved_row_ = row_;
      saved_col_ = col_;
      break;
    case 'u': set_cursor(saved_row_, saved_col_); break;
    default: break;
  }
}

void ScreenBuffer::run_sgr() {
  // A bare m makes one pass with 0, a reset. After a reset, 1;31;44 gives bright, fg_ 4 and bg_ 1,
  // which is attribute 0x1C.
  int n = param_count_ == 0 ? 1 : param_count_;
  for (int i = 0; i < n; ++i) {
    int p = param(i, 0);
    if (p == 0) {
      fg_ = 7;
      bg_ = 0;
      bright_ = blink_ = reverse_ = conceal_ = false;
    } else if (p == 1) {
      bright_ = true;
    } else if (p == 2 || p == 22) {
      bright_ = false;
    } else if (p == 5 || p == 6) {
      blink_ = true;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p == 8) {
      conceal_ = true;
    } else if (p == 28) {
      conceal_ = false;
    } else if (p >= 30 && p <= 37) {
      fg_ = ANSI_TO_PC[p - 30];
    } else if (p == 39) {
      fg_ = 7;
    } else if (p >= 40 && p <= 47) {
      bg_ = ANSI_TO_PC[p - 40];
    } else if (p == 49) {
      bg_ = 0;
    } else if (p >= 90 && p <= 97) {
      fg_ = ANSI_TO_PC[p - 90];
      bright_ = true;
    } else if (p >= 100 && p <= 107) {
      // Bright backgrounds become plain ones, since blink has the attribute's top bit.
      bg_ = ANSI_TO_PC[p - 100];
    }
  }
}

// The range runs in reading order with both ends included: from 3,10 to 5,20 it clears row 3 from
// column 10, all of row 4, and row 5 through column 20. The blanks take the current colours.
void ScreenBuffer::erase(int from_row, int from_col, int to_row, int to_col) {
  Cell blank{' ', console_attr()};
  for (int r = from_row; r <= to_row; ++r) {
    int c0 = (r == from_row) ? from_col : 0;
    int c1 = (r == to_row) ? to_col : SCREEN_COLS - 1;
    for (int c = c0; c <= c1; ++c) cells_[r][c] = blank;
  }
}

// Returns to column 0 as well, so a lone line feed starts a fresh line. On the last row the text
// moves up and the cursor stays in row 24.
void ScreenBuffer::newline() {
  col_ = 0;
  if (row_ == SCREEN_ROWS - 1)
    scroll_up(0, 0, SCREEN_ROWS - 1, SCREEN_COLS - 1, 1, 0x07);
  else
    ++row_;
}

void ScreenBuffer::teletype(uint8_t b) {
  switch (b) {
    case '\r': col_ = 0; return;
    case '\n': newline(); return;
    case '\b':
      if (col_ > 0) --col_;
      return;
    case '\t': col_ = std::min((col_ / 8 + 1) * 8, SCREEN_COLS - 1); return;
    case 0x07: return;
    default: break;
  }
  cells_[row_][col_] = Cell{b, console_attr()};
  if (++col_ >= SCREEN_COLS) newline();
}

}  // namespace platform
