// What the link watches of its host besides the bytes: the cable (the
// kernel shows it in the host line's record), and the host's end of a
// session after a bridge is over, so that nothing of one session reaches
// the next caller.
#pragma once
#include <cstdint>

namespace pellomir {

// A host that sends nothing within this after the connection byte is
// taken for one that cannot answer (stopped, hung, busy for long).
constexpr int64_t ANSWER_MS = 10000;
// After a bridge: a host that has sent nothing for this long has finished
// the session (its longest silence before its last words is a second)...
constexpr int64_t SESSION_QUIET_MS = 2000;
// ... and once its end byte has come, a short quiet catches the repeats.
constexpr int64_t END_QUIET_MS = 200;
// The longest the link waits for the end of a session at the host.
constexpr int64_t SESSION_END_MS = 10000;
// A link a loader chose whose request has not come within this is free
// again (the loader ended before it sent it).
constexpr int64_t REQUEST_LOST_MS = 5000;

// The cable to the host is up.
bool cable_up();
// How many times the cable has come up (it wraps).
uint16_t cable_connections();

// After a bridge: reads and drops what the host still sends until the
// host has finished the session (its end byte and a short quiet, or a
// long quiet), the cable goes down, or SESSION_END_MS have passed.
// `end_seen`: the host's end byte ended the bridge. Requests wait on the
// link's channel meanwhile.
void wait_for_session_end(bool end_seen);

// Sets the link's availability letter unless a loader has chosen the
// link (LINK_REQUESTED), inside the critical section the loaders search
// in; true when it was set.
bool set_availability(char letter);

}  // namespace pellomir
