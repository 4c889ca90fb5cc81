// The local text window below the status bar, the status bar and its clock.
#pragma once
#include <cstdint>

namespace host {

extern int16_t window_top;  // 1 with the status bar, 0 without
constexpr int16_t window_bottom = 24;
extern uint16_t text_attr;  // attribute of drawn characters
extern char last_clock[16];

void put_local(uint8_t ch);
void set_cursor(int16_t col, int16_t row);
int16_t cursor_col();
int16_t cursor_row();
void clear_window();
void set_window_top(int16_t n);
void draw_status_bar();
// Redraws the clock when its text has changed; true when it drew. When the
// screen is not on a terminal the clock is drawn only once after each
// status bar.
bool update_clock();
// The local text cursor: hidden while idle, shown in a session.
void hide_cursor();
void show_cursor();

void reset_local_screen();

}  // namespace host
