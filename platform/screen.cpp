// What every screen can say about itself, whichever kind it is.
#include "platform/screen.h"

namespace platform {

std::string row_text(const Screen& s, int row) {
  std::string text;
  // Gives 80 raw glyph bytes, trailing blanks included.
  for (int c = 0; c < SCREEN_COLS; ++c) text.push_back(static_cast<char>(s.cell(row, c).glyph));
  return text;
}

}  // namespace platform
