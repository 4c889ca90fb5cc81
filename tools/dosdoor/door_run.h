// One DOS door run: DOSBox started on a private configuration, its COM1
// dialled into a loopback port of our own, and the bytes relayed both ways
// between that line and this process's standard input and output (the
// caller's terminal), unchanged.
//
//   run_door - does it all and returns the exit status: the door's own exit
//              code when it returned, else one of the EXIT_ values below.
//              DOSBox's chatter goes to standard error (the door log); the
//              caller sees only the door, or one line saying why the door
//              cannot run. A hang-up (SIGHUP, SIGTERM or SIGINT, or the
//              input closing) ends DOSBox at once: SIGTERM, then SIGKILL
//              KILL_GRACE_MS later.
#pragma once
#include <string>

#include "tools/dosdoor/options.h"

namespace dosdoor {

constexpr int EXIT_SETUP = 125;      // bad arguments, or nothing to run it with
constexpr int EXIT_NO_END = 126;     // DOSBox ended before the door did
constexpr int EXIT_NO_DOSBOX = 127;  // DOSBox is not installed
constexpr int EXIT_HUNG_UP = 129;    // the caller hung up

constexpr int KILL_GRACE_MS = 500;
// How long a message to the caller stays before the host's screen comes
// back (a key ends it sooner).
constexpr int MESSAGE_PAUSE_MS = 3000;

constexpr const char* NO_DOSBOX_TEXT =
    "\r\nThis door runs under DOSBox, which is not installed on this system. Please tell the sysop.\r\n";
constexpr const char* SETUP_TEXT = "\r\nThis DOS door cannot be started here. Please tell the sysop.\r\n";
constexpr const char* NO_END_TEXT = "\r\nThe DOS door stopped before it ended. Please tell the sysop.\r\n";

// files_dir: where CVFOSSIL.COM and DOOREND.COM lie.
int run_door(const Options& options, const std::string& files_dir);

// The message and the pause for a door that cannot run, then `status`.
int refuse(const char* caller_text, int status);

}  // namespace dosdoor
