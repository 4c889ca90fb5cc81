// The link's life as the resident task of the host line: arguments, the
// wait for the initialisation message, the announcement in its own line
// record, the request loop and the re-announcement after a reset.
#pragma once

namespace pellomir {

constexpr const char* ACTIVITY_NAME = "Pellmir";

// Reads the arguments: the second-to-last is `own_line`, the last
// `verbose`; a single argument is the line with `verbose` off. False when
// there is none.
bool read_link_arguments(int argc, const char* const* argv);

// Waits on channel 1 until the message buffer holds a type-7 message and
// takes the tables from it. False when a type-8 message came first.
bool wait_for_init();

// Type 19 to channel 0, the 250 ms pause, then `advertise`.
void announce();

// advertise - the link's entries in its own line record: activity cleared,
// `resident` 1, `status` 26, "Pellmir", availability "A"; then the control
// output off.
void advertise();

// The request loop; returns only once `unload` has run.
void request_loop();

// The whole program after its arguments: returns when it ends.
void run_link();

}  // namespace pellomir
