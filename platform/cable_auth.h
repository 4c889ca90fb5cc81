// cable_auth - how the two ends of a tcp cable prove that they share a
// secret, before the cable carries anything. The listening end (the host)
// sends a fresh random challenge at once; the dialling end (the kernel's
// host line) answers with a keyed MAC of it (HMAC-SHA256 keyed with the
// secret); the secret itself never travels, and an answer is good for its
// one challenge only. Only then does either end send its line state.
//
// The frames are escapes no data or line state uses: 0xFF, then
//   F8                the dialling end has a secret to prove (sent on connect)
//   E0 + 32 bytes     the challenge
//   E8 + 32 bytes     the answer
// Their low three bits are clear, so an end that knows no secret reads
// them as a snapshot with every output off, never as a carrier. With no
// secret at either end, none of them is sent.
//
//   CableOpening::take - reads the opening frames as they come, split
//                        anywhere; stops at the first byte that is none
//   fresh_challenge    - 32 random bytes
//   cable_answer       - the answer to a challenge under a secret
//   answer_matches     - whether an answer is right, in constant time
#pragma once
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line_framing.h"

namespace platform {

constexpr uint8_t CABLE_HELLO = 0xF8;
constexpr uint8_t CABLE_CHALLENGE = 0xE0;
constexpr uint8_t CABLE_ANSWER = 0xE8;
constexpr size_t CABLE_PROOF_SIZE = 32;

using CableProof = std::array<uint8_t, CABLE_PROOF_SIZE>;

class CableOpening {
 public:
  enum class Got {
    nothing,    // all bytes taken, no frame whole yet
    hello,      // FF F8
    challenge,  // FF E0 and its 32 bytes (proof())
    answer,     // FF E8 and its 32 bytes (proof())
    other,      // the byte at `used` is no opening frame (data, line state):
                // the far end does not speak the opening, and the connection
                // is refused (an escape before it may have been taken)
  };
  // Takes bytes up to the end of one frame; `used` says how many.
  Got take(const uint8_t* in, size_t n, size_t& used) {
    used = 0;
    while (used < n) {
      uint8_t b = in[used];
      if (have_ == 0) {
        if (b != LINE_ESCAPE) return Got::other;
      } else if (have_ == 1) {
        if (b == CABLE_HELLO) {
          ++used;
          have_ = 0;
          return Got::hello;
        }
        if (b != CABLE_CHALLENGE && b != CABLE_ANSWER) return Got::other;
        kind_ = b;
      } else {
        proof_[have_ - 2] = b;
      }
      ++used;
      if (++have_ == 2 + CABLE_PROOF_SIZE) {
        have_ = 0;
        return kind_ == CABLE_CHALLENGE ? Got::challenge : Got::answer;
      }
    }
    return Got::nothing;
  }
  const CableProof& proof() const { return proof_; }
  void reset() { have_ = 0; }

 private:
  size_t have_ = 0;
  uint8_t kind_ = 0;
  CableProof proof_{};
};

inline std::string cable_frame(uint8_t kind, const CableProof* proof = nullptr) {
  std::string s;
  s.push_back(static_cast<char>(LINE_ESCAPE));
  s.push_back(static_cast<char>(kind));
  if (proof) s.append(reinterpret_cast<const char*>(proof->data()), proof->size());
  return s;
}

inline CableProof fresh_challenge() {
  if (sodium_init() < 0) std::abort();  // no source of randomness: nothing safe to do
  CableProof c{};
  randombytes_buf(c.data(), c.size());
  return c;
}

inline CableProof cable_answer(const std::string& secret, const CableProof& challenge) {
  static constexpr char PURPOSE[] = "corvane cable answer";
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(PURPOSE), sizeof PURPOSE - 1);
  crypto_auth_hmacsha256_update(&state, challenge.data(), challenge.size());
  CableProof mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

inline bool answer_matches(const std::string& secret, const CableProof& challenge, const CableProof& answer) {
  CableProof want = cable_answer(secret, challenge);
  return sodium_memcmp(want.data(), answer.data(), want.size()) == 0;
}

}  // namespace platform
