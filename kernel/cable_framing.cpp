/*
 * Packs data bytes and output states into one escaped byte stream and takes them apart again.
 */
#include "kernel/cable_framing.h"

namespace kernel {

void cable_encode(const uint8_t* bytes, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    out += static_cast<char>(bytes[i]);
    if (bytes[i] == CABLE_ESCAPE) out += static_cast<char>(CABLE_ESCAPE);
  }
}

std::string cable_snapshot(uint8_t outputs) {
  std::string s(2, static_cast<char>(CABLE_ESCAPE));
  // The mask keeps the second byte from being 0xFF, which the decoder would take for data.
  s[1] = static_cast<char>(outputs & (CABLE_RTS | CABLE_DTR | CABLE_BREAK));
  return s;
}

size_t cable_decode(CableDecoder& d, const uint8_t* in, size_t n, uint8_t* data,
                    std::vector<uint8_t>& snapshots) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    // For example, 41 FF FF FF 03 gives the data 41 FF and one snapshot, 03.
    if (!d.escape) {
      if (b == CABLE_ESCAPE)
        d.escape = true;
      else
        data[k++] = b;
      continue;
    }
    d.escape = false;
    if (b == CABLE_ESCAPE)
      data[k++] = b;
    else
      snapshots.push_back(b);
  }
  return k;
}

}  // namespace kernel
