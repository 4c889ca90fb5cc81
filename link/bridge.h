// The bridge between a caller's line and the host line: its start, the
// loop that moves one byte or message per pass, and `deactivate`.
#pragma once

namespace pellomir {

constexpr const char* CALLER_ACTIVITY = "Pellomire";

// bridge - bridges `caller_line` to `own_line`; returns after `deactivate`,
// or once `unload` has run (then `ended` is set).
void bridge();

// deactivate - purge the host line both ways, control output off, wake
// the caller's task.
void deactivate();

}  // namespace pellomir
