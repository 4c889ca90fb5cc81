/*
 * Drops one LF or NUL after a CR and turns other LFs into CR, so CR LF LF yields two CRs.
 */
#include "kernel/line_ends.h"

namespace kernel {

size_t filter_line_ends(LineEndFilter& f, const uint8_t* in, size_t n, uint8_t* out) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (f.after_cr && (b == '\n' || b == 0)) {
      f.after_cr = false;
      continue;
    }
    f.after_cr = b == '\r';
    out[k++] = b == '\n' ? '\r' : b;
  }
  return k;
}

}  // namespace kernel
