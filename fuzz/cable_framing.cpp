// The framing of the tcp cable between the kernel's host line and the
// host, on any byte stream: the kernel's decoder and the host's decoder
// must read the same data and line-state snapshots from it, whatever the
// cuts between reads (the first byte: 1 + byte % 32 bytes a read); and
// data encoded by either side, with a snapshot put in, comes back whole.
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "kernel/cable_framing.h"
#include "platform/line_framing.h"

namespace {

struct Decoded {
  std::string data;
  std::vector<uint8_t> snapshots;
  // Data and snapshots in the order they came, for comparing the two.
  std::vector<int> events;
};

Decoded kernel_decode(const uint8_t* in, size_t n, size_t step) {
  Decoded d;
  kernel::CableDecoder decoder;
  for (size_t at = 0; at < n; at += step) {
    size_t k = n - at < step ? n - at : step;
    std::vector<uint8_t> data(k);
    std::vector<uint8_t> snapshots;
    // One read at a time so that the order of data and snapshots inside a
    // read does not matter: a read of one byte yields at most one event.
    size_t got = kernel::cable_decode(decoder, in + at, k, data.data(), snapshots);
    FUZZ_CHECK(got <= k);
    d.data.append(reinterpret_cast<const char*>(data.data()), got);
    d.snapshots.insert(d.snapshots.end(), snapshots.begin(), snapshots.end());
    if (step == 1) {
      FUZZ_CHECK(got + snapshots.size() <= 1);
      if (got) d.events.push_back(data[0]);
      if (!snapshots.empty()) d.events.push_back(0x100 | snapshots[0]);
    }
  }
  return d;
}

Decoded host_decode(const uint8_t* in, size_t n) {
  Decoded d;
  platform::LineDecoder decoder;
  for (size_t i = 0; i < n; ++i) {
    uint8_t out = 0;
    switch (decoder.feed(in[i], out)) {
      case platform::LineDecoder::Kind::Data:
        d.data.push_back(static_cast<char>(out));
        d.events.push_back(out);
        break;
      case platform::LineDecoder::Kind::State:
        d.snapshots.push_back(out);
        d.events.push_back(0x100 | out);
        break;
      case platform::LineDecoder::Kind::Nothing:
        break;
    }
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 32;
  ++data;
  --size;

  Decoded host = host_decode(data, size);
  Decoded by_byte = kernel_decode(data, size, 1);
  Decoded by_reads = kernel_decode(data, size, step);
  FUZZ_CHECK(by_byte.events == host.events);
  FUZZ_CHECK(by_reads.data == host.data);
  FUZZ_CHECK(by_reads.snapshots == host.snapshots);

  // Encoded by either side, with a snapshot in the middle: both sides read
  // the data back whole and the one snapshot, masked to its three bits.
  const uint8_t state = size > 0 ? data[0] : 0;
  const size_t half = size / 2;
  std::string from_kernel, from_host;
  kernel::cable_encode(data, half, from_kernel);
  from_kernel += kernel::cable_snapshot(state);
  kernel::cable_encode(data + half, size - half, from_kernel);
  platform::encode_data(data, half, from_host);
  from_host += platform::encode_state(state);
  platform::encode_data(data + half, size - half, from_host);
  FUZZ_CHECK(from_kernel == from_host);
  Decoded back = host_decode(reinterpret_cast<const uint8_t*>(from_kernel.data()), from_kernel.size());
  FUZZ_CHECK(back.data == std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(back.snapshots.size() == 1 && back.snapshots[0] == (state & 7));
  return 0;
}
