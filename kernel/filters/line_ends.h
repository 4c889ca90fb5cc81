// What a telnet caller types reaches the line as the BBS expects it: CR LF,
// CR NUL, a bare CR and a bare LF each become one CR. The filter keeps its
// state between reads, so a pair split over two reads is still one CR.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kernel {

struct LineEndFilter {
  bool after_cr = false;
};

// Writes the filtered bytes of `in` to `out` (room for n bytes) and
// returns how many were written.
size_t filter_line_ends(LineEndFilter& f, const uint8_t* in, size_t n, uint8_t* out);

}  // namespace kernel
