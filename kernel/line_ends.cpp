#include "kernel/line_ends.h"

#include <cstring>

namespace kernel {

size_t filter_line_ends(LineEndFilter& f, const uint8_t* in, size_t n, uint8_t* out) {
  // The state in a local, and runs without a line end copied whole: the
  // bytes in and out may alias the filter, so a store of either per byte
  // would make the compiler reload and store the state with every byte.
  bool after_cr = f.after_cr;
  size_t k = 0, i = 0;
  while (i < n) {
    if (after_cr) {
      after_cr = false;
      if (in[i] == '\n' || in[i] == 0) {
        ++i;
        continue;
      }
    }
    size_t end = i;
    while (end < n && in[end] != '\r' && in[end] != '\n') ++end;
    std::memmove(out + k, in + i, end - i);
    k += end - i;
    i = end;
    if (i < n) {
      after_cr = in[i++] == '\r';
      out[k++] = '\r';
    }
  }
  f.after_cr = after_cr;
  return k;
}

}  // namespace kernel
