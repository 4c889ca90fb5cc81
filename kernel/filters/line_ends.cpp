#include "kernel/filters/line_ends.h"

#include <algorithm>
#include <cstring>

namespace kernel {
namespace {

// Where the next `c` is in `in` from `from` on, or n.
size_t next_of(uint8_t c, const uint8_t* in, size_t from, size_t n) {
  const auto* at = static_cast<const uint8_t*>(std::memchr(in + from, c, n - from));
  return at ? static_cast<size_t>(at - in) : n;
}

}  // namespace

size_t filter_line_ends(LineEndFilter& f, const uint8_t* in, size_t n, uint8_t* out) {
  // The state in a local, and runs without a line end copied whole: the
  // bytes in and out may alias the filter, so a store of either per byte
  // would make the compiler reload and store the state with every byte.
  if (n == 0) return 0;
  bool after_cr = f.after_cr;
  size_t k = 0, i = 0;
  size_t next_cr = next_of('\r', in, 0, n), next_lf = next_of('\n', in, 0, n);  // n: none
  while (i < n) {
    if (after_cr) {
      after_cr = false;
      if (in[i] == '\n' || in[i] == 0) {
        ++i;
        continue;
      }
    }
    // The run ends at the next CR or LF. Each is found with memchr, many
    // bytes a step, and looked for again only once the run passed it, so
    // text with only one kind of line end is scanned once, not once a line.
    if (next_cr < i) next_cr = next_of('\r', in, i, n);
    if (next_lf < i) next_lf = next_of('\n', in, i, n);
    size_t end = std::min(next_cr, next_lf);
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
