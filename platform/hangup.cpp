// The hang-up's signals, one after another while the program lingers.
#include "platform/hangup.h"

#include <signal.h>

namespace platform {

void HangupSteps::start(int64_t now_ms) {
  // A repeated hang-up must not begin the sequence again or move a deadline already set.
  if (started_) return;
  started_ = true;
  next_ = hup_first_ ? Next::Hup : Next::Term;
  next_at_ = now_ms;
}

int HangupSteps::due(int64_t now_ms) {
  if (next_ == Next::Nothing || now_ms < next_at_) return 0;
  // The grace runs from this call, not from the due time: with 3000, a signal due at 0 but taken
  // at 500 puts the next at 3500.
  next_at_ = now_ms + grace_ms_;
  switch (next_) {
    case Next::Hup: next_ = Next::Term; return SIGHUP;
    case Next::Term: next_ = Next::Kill; return SIGTERM;
    case Next::Kill: next_ = Next::Nothing; return SIGKILL;
    case Next::Nothing: break;
  }
  return 0;
}

int64_t HangupSteps::wait_ms(int64_t now_ms) const {
  if (next_ == Next::Nothing) return -1;
  return next_at_ > now_ms ? next_at_ - now_ms : 0;
}

}  // namespace platform
