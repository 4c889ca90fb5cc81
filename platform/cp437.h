// cp437 - the glyphs of code page 437 as UTF-8, for drawing the screen on
// a Linux terminal.
//
//   cp437_utf8 - the UTF-8 bytes of a glyph (control codes drawn as their
//                PC symbols; 00h as a blank)
#pragma once
#include <cstdint>

namespace platform {

const char* cp437_utf8(uint8_t glyph);

}  // namespace platform
