// The kernel's clock for its timers: the clock in use (platform/clock.h),
// which is the machine's unless a test has put a fake in place. Every
// kernel file reads its monotonic milliseconds by now_ms; the front reads
// the date and time of day it stamps logons with by local_now and the
// seconds of a call's start by seconds_now.
#pragma once
#include <cstdint>

#include "platform/clock.h"

namespace kernel {

inline int64_t now_ms() { return platform::clock().monotonic_ms(); }
inline int64_t seconds_now() { return platform::clock().now(); }
inline platform::LocalTime local_now() { return platform::clock().local_time(); }

}  // namespace kernel
