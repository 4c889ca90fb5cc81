// The Caller record.
#include "host/data/caller_record.h"

namespace host {

// Never cleared between sessions: a key a block does not carry keeps the
// field as the last caller left it.
namespace {
constexpr CallerRecord initial_caller() {
  CallerRecord r{};
  r.time = 999;
  return r;
}
}  // namespace

CallerRecord caller = initial_caller();

void reset_caller() { caller = initial_caller(); }

}  // namespace host
