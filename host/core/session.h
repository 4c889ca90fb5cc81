// The caller session and its game menu.
#pragma once

namespace host {

// One caller, from the link's connection byte until Q or a lost carrier.
void run_session();

// The wrong sysop passwords a session allows: the last of them ends it.
constexpr int PASSWORD_STRIKES = 3;

// Seconds the host waits after the n-th wrong sysop password of a session
// (n from 1): 3, doubling with each, at most 30.
int password_wait_seconds(int failures);

}  // namespace host
