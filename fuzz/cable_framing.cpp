// The framing of the tcp cable, on any byte stream: decoded a whole read
// at a time (the kernel's host line) it reads the same data and line-state
// snapshots as decoded byte by byte (the host's port), whatever the cuts
// between reads (the first byte: 1 + byte % 32 bytes a read); and data
// encoded with a snapshot put in comes back whole, cut anywhere.
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "kernel/cable_framing.h"
#include "platform/line_framing.h"

namespace {

struct Decoded {
  std::string data;
  std::vector<uint8_t> snapshots;
};

Decoded decode_in_reads(const uint8_t* in, size_t n, size_t step) {
  Decoded d;
  kernel::CableDecoder decoder;
  for (size_t at = 0; at < n; at += step) {
    size_t k = n - at < step ? n - at : step;
    std::vector<uint8_t> data(k);
    std::vector<uint8_t> snapshots;
    size_t got = kernel::cable_decode(decoder, in + at, k, data.data(), snapshots);
    FUZZ_CHECK(got <= k);
    d.data.append(reinterpret_cast<const char*>(data.data()), got);
    d.snapshots.insert(d.snapshots.end(), snapshots.begin(), snapshots.end());
  }
  return d;
}

Decoded decode_by_byte(const uint8_t* in, size_t n) {
  Decoded d;
  platform::LineDecoder decoder;
  for (size_t i = 0; i < n; ++i) {
    uint8_t out = 0;
    switch (decoder.feed(in[i], out)) {
      case platform::LineDecoder::Kind::Data: d.data.push_back(static_cast<char>(out)); break;
      case platform::LineDecoder::Kind::State: d.snapshots.push_back(out); break;
      case platform::LineDecoder::Kind::Nothing: break;
    }
  }
  return d;
}

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 32;
  ++data;
  --size;

  Decoded by_byte = decode_by_byte(data, size);
  Decoded by_reads = decode_in_reads(data, size, step);
  FUZZ_CHECK(by_reads.data == by_byte.data);
  FUZZ_CHECK(by_reads.snapshots == by_byte.snapshots);

  // Encoded with a snapshot in the middle: the data comes back whole and
  // the one snapshot, masked to its three bits, however it is cut.
  const uint8_t state = size > 0 ? data[0] : 0;
  const size_t half = size / 2;
  std::string wire;
  kernel::cable_encode(data, half, wire);
  wire += kernel::cable_snapshot(state);
  kernel::cable_encode(data + half, size - half, wire);
  const std::string original(reinterpret_cast<const char*>(data), size);
  for (const Decoded& back :
       {decode_by_byte(bytes_of(wire), wire.size()), decode_in_reads(bytes_of(wire), wire.size(), step)}) {
    FUZZ_CHECK(back.data == original);
    FUZZ_CHECK(back.snapshots.size() == 1 && back.snapshots[0] == (state & 7));
  }
  return 0;
}
