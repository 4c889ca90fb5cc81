// screen_renderer - draws a cell buffer on a terminal: CP437 glyphs as
// UTF-8, attributes as SGR (16 foreground colours, 8 background colours,
// blink), only the cells that changed since the last render, then the
// cursor and its visibility.
//
//   render     - append to `out` what brings the terminal up to date
//   invalidate - the terminal's content is unknown: the next render
//                clears it and draws every cell
//   leave      - append what leaves the terminal usable below the text:
//                colours reset, cursor shown, on the row after the last
//                one in use
//   sgr        - the SGR sequence of an attribute
#pragma once
#include <cstdint>
#include <string>

#include "platform/screen_buffer.h"

namespace platform {

class ScreenRenderer {
 public:
  void render(const ScreenBuffer& screen, std::string& out);
  void invalidate() { valid_ = false; }
  void leave(const ScreenBuffer& screen, std::string& out);
  static void sgr(uint8_t attr, std::string& out);

 private:
  Cell shown_[SCREEN_ROWS][SCREEN_COLS];
  bool valid_ = false;
  bool drawn_ = false;
  int attr_ = -1;            // attribute the terminal draws with, -1 unknown
  int row_ = -1, col_ = -1;  // terminal cursor, -1 unknown
  int visible_ = -1;
};

}  // namespace platform
