// backoff - how long a part that ended unasked waits before it is started
// again: 1 s after its first end, twice as long after each end that comes
// soon after its start, at most 30 s; a part that ran for a minute starts
// again after 1 s.
#pragma once
#include <cstdint>

namespace corvane_run {

class Backoff {
 public:
  static constexpr int64_t FIRST_MS = 1000;
  static constexpr int64_t MOST_MS = 30000;
  static constexpr int64_t STEADY_MS = 60000;  // a run this long starts the count afresh

  // The part was started at `now_ms`.
  void started(int64_t now_ms) { started_ms_ = now_ms; }
  // The part ended at `now_ms`: the wait before its next start.
  int64_t ended(int64_t now_ms) {
    if (now_ms - started_ms_ >= STEADY_MS) delay_ms_ = 0;
    delay_ms_ = delay_ms_ == 0 ? FIRST_MS : (delay_ms_ * 2 > MOST_MS ? MOST_MS : delay_ms_ * 2);
    return delay_ms_;
  }

 private:
  int64_t started_ms_ = 0;
  int64_t delay_ms_ = 0;
};

}  // namespace corvane_run
