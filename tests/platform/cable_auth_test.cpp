// The cable's opening frames and the answer to a challenge.
#include "platform/cable_auth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace platform;

namespace {

std::string bytes(const CableProof& p) { return std::string(p.begin(), p.end()); }

}  // namespace

// A hello, a challenge and an answer, then line state: read the same
// however the stream is cut, and the reader stops at the line state. A
// frame that is whole leaves what follows it untouched.
TEST(CableOpening, FramesAreReadWholeWhereverTheStreamIsCut) {
  CableProof challenge = fresh_challenge(), answer = cable_answer("s", challenge);
  challenge[5] = LINE_ESCAPE;  // an escape byte inside a proof is just a byte
  const std::string stream = cable_frame(CABLE_HELLO) + cable_frame(CABLE_CHALLENGE, &challenge) +
                             cable_frame(CABLE_ANSWER, &answer) + encode_state(LINE_DTR);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    CableOpening opening;
    std::string got;
    size_t rest_at = std::string::npos;
    for (const auto& [from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, stream.size()}}) {
      const auto* in = reinterpret_cast<const uint8_t*>(stream.data()) + from;
      size_t at = 0, n = to - from;
      while (at < n && rest_at == std::string::npos) {
        size_t used = 0;
        CableOpening::Got g = opening.take(in + at, n - at, used);
        at += used;
        if (g == CableOpening::Got::hello) got += "hello ";
        if (g == CableOpening::Got::challenge)
          got += "challenge(" + std::to_string(bytes(opening.proof()) == bytes(challenge)) + ") ";
        if (g == CableOpening::Got::answer)
          got += "answer(" + std::to_string(bytes(opening.proof()) == bytes(answer)) + ") ";
        if (g == CableOpening::Got::other) rest_at = from + at;
      }
    }
    EXPECT_EQ(got, "hello challenge(1) answer(1) ");
    // The line state is no opening frame.
    EXPECT_EQ(rest_at, stream.size() - 1);
  }
}

// Data and line state are no opening: a far end that knows no secret is
// told apart by its first two bytes.
TEST(CableOpening, DataOrLineStateIsNoOpening) {
  for (const std::string& first : {std::string("A"), encode_state(LINE_DTR | LINE_RTS), std::string("\xFF\xFF", 2)}) {
    CableOpening opening;
    size_t used = 9;
    EXPECT_EQ(opening.take(reinterpret_cast<const uint8_t*>(first.data()), first.size(), used),
              CableOpening::Got::other);
    EXPECT_EQ(used, first.size() == 1 ? 0u : 1u);
  }
  // Each frame reads as line state with every output off to an end that
  // knows none of them: never a carrier.
  for (uint8_t kind : {CABLE_HELLO, CABLE_CHALLENGE, CABLE_ANSWER})
    EXPECT_EQ(kind & (LINE_RTS | LINE_DTR | LINE_BREAK), 0);
}

// The answer is keyed by the secret and good for its one challenge: the
// right secret's answer matches, a wrong secret's does not, an answer
// replayed to a fresh challenge does not, and the answer is not the secret.
TEST(CableAnswer, OnlyTheRightSecretAnswersThisChallenge) {
  const std::string secret = "long shared phrase";
  CableProof challenge = fresh_challenge(), next = fresh_challenge();
  EXPECT_NE(bytes(challenge), bytes(next)) << "challenges are fresh";
  CableProof answer = cable_answer(secret, challenge);
  EXPECT_TRUE(answer_matches(secret, challenge, answer));
  EXPECT_FALSE(answer_matches(secret, challenge, cable_answer("long shared phrasE", challenge)));
  EXPECT_FALSE(answer_matches(secret, next, answer)) << "a replayed answer";
  EXPECT_EQ(bytes(answer).find(secret), std::string::npos);
  // HMAC-SHA256 keyed by the secret over "corvane cable answer" and the
  // challenge, so that another program can answer (a known answer).
  std::string hex;
  char two[3];
  for (uint8_t b : cable_answer("k", CableProof{})) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  EXPECT_EQ(hex, "c8da1ad12f78de2d817bf821399463bc0ad1921562ef7be5e17bb4275f52aa31");
}
