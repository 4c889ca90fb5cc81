// The kernel's monotonic clock in milliseconds, for its timers: the
// machine's, read as every program reads it.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace kernel {

inline int64_t now_ms() { return platform::real_monotonic_ms(); }

}  // namespace kernel
