// The framing of a TCP cable between the kernel's host line and the host:
// 0xFF is an escape; FF FF is a data byte 0xFF; FF nn (nn not FF) is a
// snapshot of the sender's outputs: bit 0 RTS, bit 1 DTR, bit 2 break.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kernel {

constexpr uint8_t CABLE_ESCAPE = 0xFF;
constexpr uint8_t CABLE_RTS = 1;
constexpr uint8_t CABLE_DTR = 2;
constexpr uint8_t CABLE_BREAK = 4;

// Data bytes with every 0xFF doubled, appended to out.
void cable_encode(const uint8_t* bytes, size_t n, std::string& out);
// The two bytes of a snapshot.
std::string cable_snapshot(uint8_t outputs);

struct CableDecoder {
  bool escape = false;
};

// Decodes n received bytes: data bytes go to `data` (room for n), each
// snapshot to `snapshots`. Returns the count of data bytes.
size_t cable_decode(CableDecoder& d, const uint8_t* in, size_t n, uint8_t* data,
                    std::vector<uint8_t>& snapshots);

}  // namespace kernel
