// Colour markup: the printf-style texts in which "^0".."^9" pick a colour
// and "^c" clears the screen, shown to the caller and on the local window.
#pragma once
#include <cstdint>

namespace host {

struct ColorCode {
  const char* ansi;  // sent to a graphics caller
  uint8_t attr;      // local attribute
};
extern const ColorCode color_table[10];
extern const char color_names[10][25];

void print_markup(const char* format, ...) __attribute__((format(printf, 1, 2)));
void put_both(uint8_t ch);
void send_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host
