// The kernel's names for its end of a TCP cable to a host. The framing is
// the one both ends share (platform/line_framing.h): 0xFF is an escape;
// FF FF is a data byte 0xFF; FF nn (nn not FF) is a snapshot of the
// sender's outputs: bit 0 RTS, bit 1 DTR, bit 2 break. The kernel decodes
// a whole read at a time. A host line with a secret proves it before the
// cable carries anything (platform/cable_auth.h), and the sending side is
// watched while bytes wait (platform/cable_socket.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cable_auth.h"
#include "platform/cable_socket.h"
#include "platform/line_framing.h"

namespace kernel {

constexpr uint8_t CABLE_ESCAPE = platform::LINE_ESCAPE;
constexpr uint8_t CABLE_RTS = platform::LINE_RTS;
constexpr uint8_t CABLE_DTR = platform::LINE_DTR;
constexpr uint8_t CABLE_BREAK = platform::LINE_BREAK;

// Data bytes with every 0xFF doubled, appended to out.
inline void cable_encode(const uint8_t* bytes, size_t n, std::string& out) { platform::encode_data(bytes, n, out); }
// The two bytes of a snapshot.
inline std::string cable_snapshot(uint8_t outputs) { return platform::encode_state(outputs); }

// An escape split between two reads is carried over to the next.
using CableDecoder = platform::LineDecoder;
using platform::CableOpening;
using platform::CableWatch;

// Where a connection to the host is in proving the line's secret.
enum class CableStep {
  open,                // no secret, or proven: the cable carries the line
  awaiting_challenge,  // connected, "I have a secret" sent
  awaiting_state,      // the challenge answered; the host's line state says it took the answer
};

// Whether a snapshot's byte is one of the secret's frames rather than line state.
inline bool secret_frame(uint8_t b) {
  return b == platform::CABLE_HELLO || b == platform::CABLE_CHALLENGE || b == platform::CABLE_ANSWER;
}

// Decodes n received bytes: data bytes go to `data` (room for n), each
// snapshot to `snapshots`. Returns the count of data bytes.
inline size_t cable_decode(CableDecoder& d, const uint8_t* in, size_t n, uint8_t* data,
                           std::vector<uint8_t>& snapshots) {
  return d.decode(in, n, data, snapshots);
}

}  // namespace kernel
