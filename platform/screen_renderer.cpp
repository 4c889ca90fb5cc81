// Drawing the cell buffer on a terminal, changed cells only.
#include "platform/screen_renderer.h"

#include <cstdio>

#include "platform/cp437.h"

namespace platform {
namespace {

// Compares the cell buffer with shown_, the copy of what the terminal holds, and appends sequences
// and glyphs only where they differ. Everything in `out` must reach the terminal in order, because
// attr_, row_, col_ and visible_ are updated as if it had. leave makes this state unknown, so the
// next render starts from a cleared screen.
constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void move(std::string& out, int row, int col) {
  char buf[32];
  snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
  out += buf;
}

}  // namespace

// PC colours have blue in bit 0 and red in bit 2, ANSI the reverse, hence the table. Attribute
// 0x1E gives 93 (90 + 3) and 44 (40 + 4); the leading 0 switches off an earlier blink.
void ScreenRenderer::sgr(uint8_t attr, std::string& out) {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  char buf[32];
  snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", (fg & 8 ? 90 : 30) + PC_TO_ANSI[fg & 7], 40 + PC_TO_ANSI[bg],
           (attr & 0x80) ? ";5" : "");
  out += buf;
}

void ScreenRenderer::render(const ScreenBuffer& screen, std::string& out) {
  bool full = !valid_;
  if (full) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    attr_ = -1;
    row_ = col_ = -1;
  }
  bool changed = full;
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    for (int c = 0; c < SCREEN_COLS; ++c) {
      Cell cell = screen.cell(r, c);
      Cell& old = shown_[r][c];
      if (!full && cell.glyph == old.glyph && cell.attr == old.attr) continue;
      // A blank cell in the cleared screen's colours needs no drawing.
      if (full && cell.glyph == ' ' && cell.attr == 0x07) {
        old = cell;
        continue;
      }
      changed = true;
      // row_ and col_ stand just after the last glyph, so a run of changed cells needs one move.
      if (r != row_ || c != col_) move(out, r, c);
      if (cell.attr != attr_) {
        sgr(cell.attr, out);
        attr_ = cell.attr;
      }
      out += cp437_utf8(cell.glyph);
      old = cell;
      row_ = r;
      col_ = c + 1;
      if (col_ >= SCREEN_COLS) row_ = col_ = -1;  // the terminal may have wrapped
    }
  }
  int cr = screen.cursor_row(), cc = screen.cursor_col();
  if (changed || cr != row_ || cc != col_) {
    move(out, cr, cc);
    row_ = cr;
    col_ = cc;
  }
  int vis = screen.cursor_visible() ? 1 : 0;
  if (vis != visible_) {
    out += vis ? "\x1b[?25h" : "\x1b[?25l";
    visible_ = vis;
  }
  valid_ = true;
  drawn_ = true;
}

void ScreenRenderer::leave(const ScreenBuffer& screen, std::string& out) {
  if (!drawn_) return;
  int last = 0;
  for (int r = 0; r < SCREEN_ROWS; ++r)
    for (int c = 0; c < SCREEN_COLS; ++c) {
      Cell cell = screen.cell(r, c);
      if (cell.glyph != ' ' || (cell.attr & 0x70) != 0) last = r;
    }
  int cr = screen.cursor_row(), cc = screen.cursor_col();
  // A cursor past column 0 marks its row as used even when the row holds only blanks.
  if (cc > 0 && cr > last) last = cr;
  out += "\x1b[0m\x1b[?25h";
  if (last + 1 < SCREEN_ROWS) {
    move(out, last + 1, 0);
  } else {
    move(out, SCREEN_ROWS - 1, 0);
    out += "\r\n";
  }
  attr_ = -1;
  row_ = col_ = -1;
  visible_ = -1;
  valid_ = false;  // after a program or at the end, draw all again
}

}  // namespace platform
