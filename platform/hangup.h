// hangup - the signals that end a program whose caller has hung up, and
// when each is due. Driven by "now" (milliseconds of a clock that never
// goes back), so it is stepped by hand in tests.
//
//   HangupSteps          - made with the steps' grace (HANGUP_GRACE_MS
//                          unless given) and whether SIGHUP comes first
//                          (a program with no terminal to hang up starts
//                          at SIGTERM)
//   HangupSteps::start   - the caller went at now_ms: the first signal is
//                          due at once
//   HangupSteps::due     - the signal to send at now_ms, or 0 for none; each
//                          is given once: SIGHUP at the start, SIGTERM a
//                          grace after SIGHUP was given, SIGKILL a grace
//                          after SIGTERM, then nothing
//   HangupSteps::wait_ms - milliseconds from now_ms until the next signal is
//                          due (0: due now); -1 when none is to come
//   HangupSteps::started - start has been called
#pragma once
#include <cstdint>

namespace platform {

constexpr int HANGUP_GRACE_MS = 3000;

class HangupSteps {
 public:
  explicit HangupSteps(int64_t grace_ms = HANGUP_GRACE_MS, bool hup_first = true)
      : grace_ms_(grace_ms), hup_first_(hup_first) {}
  void start(int64_t now_ms);
  int due(int64_t now_ms);
  int64_t wait_ms(int64_t now_ms) const;
  bool started() const { return started_; }

 private:
  enum class Next { Nothing, Hup, Term, Kill };
  int64_t grace_ms_;
  bool hup_first_;
  Next next_ = Next::Nothing;
  int64_t next_at_ = 0;
  bool started_ = false;
};

}  // namespace platform
