// The bridge between a caller's line and the host line: its start, the
// loop that moves one byte or message per pass, and `deactivate`.
#pragma once

namespace pellomir {

constexpr const char* CALLER_ACTIVITY = "Pellomire";
constexpr const char* NO_ANSWER_TEXT = "\r\nThe door host does not answer at the moment, please try again later.\r\n";
constexpr const char* CABLE_LOST_TEXT = "\r\nThe connection to the door host was lost. Returning you to the BBS.\r\n";

// How a bridge ended.
enum class BridgeEnd {
  host_end,    // the host's end byte
  link_side,   // the caller's tildes, a stop message for the caller's line
  no_answer,   // the host sent nothing within ANSWER_MS of the connection byte
  cable_lost,  // the cable to the host went down (or dropped and came back)
  unloaded,    // `unload` ran: `ended` is set
};

// bridge - bridges `caller_line` to `own_line`; returns after `deactivate`,
// or once `unload` has run (then `ended` is set).
BridgeEnd bridge();

// deactivate - purge the host line both ways, control output off, wake
// the caller's task (`caller_task`).
void deactivate();

}  // namespace pellomir
