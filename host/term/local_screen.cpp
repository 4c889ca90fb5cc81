// The local text window below the status bar, the status bar and its clock.
// The window is driven through the BIOS-style screen operations with its
// own cursor arithmetic; the bar and the clock are ANSI text written to the
// console, each time putting the window's cursor back afterwards.
#include "host/term/local_screen.h"

#include <cstdio>
#include <cstring>

#include "host/data/caller_record.h"
#include "host/data/config.h"
#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "host/term/port_driver.h"
#include "platform/screen.h"

namespace host {

int16_t window_top = 0;
uint16_t text_attr = 0x07;
char last_clock[16];

namespace {

constexpr int LAST_COL = platform::SCREEN_COLS - 1;
constexpr uint8_t BLANK_ATTR = 0x07;

void get_cursor(int& row, int& col) { platform::screen().get_cursor(row, col); }
void put_cursor(int row, int col) { platform::screen().set_cursor(row, col); }

void scroll_window_up() { platform::screen().scroll_up(window_top, 0, window_bottom, LAST_COL, 1, BLANK_ATTR); }

// Down one row, or scroll when already on the bottom row.
void next_row(int row) {
  if (row >= window_bottom)
    scroll_window_up();
  else
    ++row;
  put_cursor(row >= window_bottom ? window_bottom : row, 0);
}

void console_text(const char* text, size_t size) { platform::screen().console_write(text, size); }

}  // namespace

void put_local(uint8_t ch) {
  int row, col;
  get_cursor(row, col);
  switch (ch) {
    case 0x0D: put_cursor(row, 0); return;
    case 0x0A: next_row(row); return;
    case 0x08:
      if (col > 0)
        put_cursor(row, col - 1);
      else if (row > window_top)
        put_cursor(row - 1, LAST_COL);
      return;
    default:
      platform::screen().write_char(ch, static_cast<uint8_t>(text_attr));
      if (col < LAST_COL)
        put_cursor(row, col + 1);
      else
        next_row(row);
      return;
  }
}

void set_cursor(int16_t col, int16_t row) {
  int c = col < 0 ? 0 : (col > LAST_COL ? LAST_COL : col);
  int r = row < 0 ? 0 : row;
  r += window_top;
  if (r > window_bottom) r = window_bottom;
  put_cursor(r, c);
}

int16_t cursor_col() {
  int row, col;
  get_cursor(row, col);
  return static_cast<int16_t>(col);
}

int16_t cursor_row() {
  int row, col;
  get_cursor(row, col);
  return static_cast<int16_t>(row - window_top);
}

void clear_window() {
  platform::screen().scroll_up(window_top, 0, window_bottom, LAST_COL, 0, BLANK_ATTR);
  put_cursor(window_top, 0);
}

void set_window_top(int16_t n) {
  if (n < 0) n = 0;
  if (n > window_bottom) n = window_bottom;
  if (n == window_top) return;
  if (n > window_top) {
    int row, col;
    get_cursor(row, col);
    if (row < n) {
      int lines = n - window_top;
      platform::screen().scroll_down(window_top, 0, window_bottom, LAST_COL, lines, BLANK_ATTR);
      put_cursor(row + lines, col);
    }
  } else {
    platform::screen().scroll_up(n, 0, window_top - 1, LAST_COL, 0, BLANK_ATTR);
  }
  window_top = n;
}

void draw_status_bar() {
  int16_t col = cursor_col();
  int16_t row = cursor_row();
  char user[21];
  std::snprintf(user, sizeof user, "%.*s", static_cast<int>(strnlen(status_user, 20)), status_user);
  bool down = no_carrier();
  const char* graphics_field = down ? "" : (caller.graphics ? "Ansi" : "Asc");
  char bar[200];
  int n = std::snprintf(bar, sizeof bar,
                        "\x1b[0;0H\x1b[0;30;47m%-20s\263 %-4s \263 %2s \263 Corvane %3s \263 %-7s "
                        "\263 Node %d \263           \x1b[0m",
                        user, graphics_field, desqview ? "DV" : "", VERSION, down ? "OffLine" : "Online", node);
  if (n > 0) console_text(bar, static_cast<size_t>(n) < sizeof bar ? n : sizeof bar - 1);
  set_cursor(col, row);
  // Off a terminal the clock is drawn once with each bar (see update_clock).
  if (!platform::screen().on_terminal()) last_clock[0] = '\0';
}

bool update_clock() {
  // A screen that goes to a file or a pipe gets the clock once after each
  // status bar, not every second: nobody watches it tick, and the file
  // would grow all day long while the node is idle.
  if (!platform::screen().on_terminal() && last_clock[0] != '\0') return false;
  const char* now = time_string();
  if (same_ignoring_case(last_clock, now)) return false;
  int row, col;
  get_cursor(row, col);
  char text[64];
  int n = std::snprintf(text, sizeof text, "\x1b[0;70H\x1b[0;30;47m%s\x1b[0m", now);
  if (n > 0) console_text(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
  std::snprintf(last_clock, sizeof last_clock, "%s", now);
  put_cursor(row, col);
  return true;
}

void hide_cursor() { platform::screen().set_cursor_visible(false); }
void show_cursor() { platform::screen().set_cursor_visible(true); }

void reset_local_screen() {
  window_top = 0;
  text_attr = 0x07;
  std::memset(last_clock, 0, sizeof last_clock);
}

}  // namespace host
