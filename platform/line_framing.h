// line_framing - line state carried in-band on the tcp cable. 0xFF is an
// escape: FF FF is a data byte 0xFF, FF nn a snapshot of the sender's
// outputs (bit 0 RTS, bit 1 DTR, bit 2 break). A snapshot is sent when the
// connection is made and on every change. Part of the wire library
// (corvane_wire): both ends of the cable (the host's port and the kernel's
// host line) frame with this one encoder and this one decoder.
//
//   LineDecoder::feed   - one byte off the wire: nothing yet (the first half
//                         of an escape), a data byte or a snapshot; an escape
//                         split between two reads is simply carried over
//   LineDecoder::decode - a whole read at once: its data bytes and its
//                         snapshots apart, as feed reads them
//   append_doubling     - bytes with every one of a given byte doubled (the
//                         kernel escapes telnet's IAC with it too)
//   encode_data         - data bytes with every 0xFF doubled
//   encode_state        - the two bytes of a snapshot
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

constexpr uint8_t LINE_RTS = 0x01;
constexpr uint8_t LINE_DTR = 0x02;
constexpr uint8_t LINE_BREAK = 0x04;
constexpr uint8_t LINE_ESCAPE = 0xFF;

class LineDecoder {
 public:
  enum class Kind { Nothing, Data, State };
  Kind feed(uint8_t in, uint8_t& out) {
    if (escape_) {
      escape_ = false;
      out = in;
      return in == LINE_ESCAPE ? Kind::Data : Kind::State;
    }
    if (in == LINE_ESCAPE) {
      escape_ = true;
      return Kind::Nothing;
    }
    out = in;
    return Kind::Data;
  }
  // Data bytes go to `data` (room for n), each snapshot to `snapshots`;
  // returns the count of data bytes.
  size_t decode(const uint8_t* in, size_t n, uint8_t* data, std::vector<uint8_t>& snapshots) {
    // Runs between escape bytes are copied whole; each escape pair is
    // read as feed reads it.
    size_t k = 0, i = 0;
    while (i < n) {
      if (escape_) {
        uint8_t out = 0;
        if (feed(in[i++], out) == Kind::Data)
          data[k++] = out;
        else
          snapshots.push_back(out);
        continue;
      }
      const auto* escape = static_cast<const uint8_t*>(std::memchr(in + i, LINE_ESCAPE, n - i));
      size_t stop = escape ? static_cast<size_t>(escape - in) : n;
      std::memcpy(data + k, in + i, stop - i);
      k += stop - i;
      i = stop;
      if (i < n) {
        escape_ = true;
        ++i;
      }
    }
    return k;
  }
  void reset() { escape_ = false; }

 private:
  bool escape_ = false;
};

// Appends `data` with every `twice` byte doubled: runs up to and including
// each such byte go whole, its double after. The cable's escape and the
// telnet IAC are both escaped this way.
inline void append_doubling(const uint8_t* data, size_t size, uint8_t twice, std::string& out) {
  const uint8_t* end = data + size;
  while (data < end) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(data, twice, static_cast<size_t>(end - data)));
    const uint8_t* stop = hit ? hit + 1 : end;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(stop - data));
    if (hit) out.push_back(static_cast<char>(twice));
    data = stop;
  }
}

inline void encode_data(const uint8_t* data, size_t size, std::string& out) {
  append_doubling(data, size, LINE_ESCAPE, out);
}

inline std::string encode_state(uint8_t outputs) {
  std::string s;
  s.push_back(static_cast<char>(LINE_ESCAPE));
  s.push_back(static_cast<char>(outputs & (LINE_RTS | LINE_DTR | LINE_BREAK)));
  return s;
}

}  // namespace platform
