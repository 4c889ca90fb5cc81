// The framing of the tcp cable, round trip: any sequence of data bytes and
// line-state snapshots, encoded by the one encoder and cut into reads
// anywhere (the first byte: 1 + byte % 32 bytes a read), is decoded by the
// one decoder back into the same sequence, the snapshots masked to their
// three bits; and a read at a time it gives the same data and snapshots as
// byte by byte, whatever the cuts.
//
// The sequence comes from the input itself, read as cable bytes: whatever
// the far end sent, the decoder turns it into data and snapshots, and those
// go round.
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/line_framing.h"

namespace {

// One decoded event: a data byte (0 to 255) or a snapshot (256 + its byte).
using Events = std::vector<int>;
constexpr int SNAPSHOT = 256;

Events decode_by_byte(const uint8_t* in, size_t n) {
  Events events;
  platform::LineDecoder decoder;
  for (size_t i = 0; i < n; ++i) {
    uint8_t out = 0;
    switch (decoder.feed(in[i], out)) {
      case platform::LineDecoder::Kind::Data: events.push_back(out); break;
      case platform::LineDecoder::Kind::State: events.push_back(SNAPSHOT + out); break;
      case platform::LineDecoder::Kind::Nothing: break;
    }
  }
  return events;
}

struct Apart {
  std::string data;
  std::vector<uint8_t> snapshots;
  bool operator==(const Apart&) const = default;
};

Apart decode_in_reads(const uint8_t* in, size_t n, size_t step) {
  Apart d;
  platform::LineDecoder decoder;
  for (size_t at = 0; at < n; at += step) {
    size_t k = n - at < step ? n - at : step;
    std::vector<uint8_t> data(k);
    size_t got = decoder.decode(in + at, k, data.data(), d.snapshots);
    FUZZ_CHECK(got <= k);
    d.data.append(reinterpret_cast<const char*>(data.data()), got);
  }
  return d;
}

Apart apart(const Events& events) {
  Apart d;
  for (int e : events) {
    if (e >= SNAPSHOT)
      d.snapshots.push_back(static_cast<uint8_t>(e - SNAPSHOT));
    else
      d.data.push_back(static_cast<char>(e));
  }
  return d;
}

// The wire bytes of the events, data runs and snapshots in their order.
std::string encode(const Events& events) {
  std::string wire;
  for (int e : events) {
    if (e >= SNAPSHOT) {
      wire += platform::encode_state(static_cast<uint8_t>(e - SNAPSHOT));
    } else {
      uint8_t b = static_cast<uint8_t>(e);
      platform::encode_data(&b, 1, wire);
    }
  }
  return wire;
}

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 32;
  ++data;
  --size;

  // Whatever arrives: read a read at a time, the same as byte by byte.
  Events events = decode_by_byte(data, size);
  FUZZ_CHECK(decode_in_reads(data, size, step) == apart(events));

  // Round trip: encoded and read back, cut anywhere, the same events in
  // the same order; a snapshot keeps only RTS, DTR and break.
  Events sent = events;
  for (int& e : sent)
    if (e >= SNAPSHOT)
      e = SNAPSHOT + ((e - SNAPSHOT) & (platform::LINE_RTS | platform::LINE_DTR | platform::LINE_BREAK));
  std::string wire = encode(events);
  FUZZ_CHECK(decode_by_byte(bytes_of(wire), wire.size()) == sent);
  FUZZ_CHECK(decode_in_reads(bytes_of(wire), wire.size(), step) == apart(sent));

  // Data alone is doubled escapes only, and a snapshot is two bytes.
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string plain;
  platform::encode_data(data, size, plain);
  FUZZ_CHECK(decode_in_reads(bytes_of(plain), plain.size(), step) == (Apart{original, {}}));
  return 0;
}
