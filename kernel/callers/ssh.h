// Callers by SSH (--ssh ADDR:PORT). The kernel's loop accepts each
// connection and takes a caller line for it at once, within the limits a
// telnet caller is held to (the calls per address, the failed logins of
// its address, the number of lines), so a flood of connections holds no
// more than the lines. The SSH side of the call then runs on a thread of
// its own (kernel/callers/ssh_session.h), and the line's port is the
// loop's end of a socket pair to that thread. The thread asks the loop
// about each login it is offered, and the BBS front answers (kernel/rooms.h
// connects it), so the users file is the loop's alone. Once the caller's
// shell starts, the front logs the caller in (or registers the new user)
// and the pair carries the caller's bytes, with no telnet spoken: the
// line's character set comes from the pty's terminal type.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/callers/caller_port.h"
#include "kernel/lines/watch_set.h"

namespace kernel {

// What the front does with an SSH call's logins (given at start-up).
struct SshLogins {
  // The connection took a line: its login time starts.
  void (*started)(uint16_t line) = nullptr;
  // A password for the login name: answered by ssh_answer, now or later.
  void (*password)(uint16_t line, const std::string& login, std::string& password) = nullptr;
  // Whether the key (its type and its bytes in base64) is one of the
  // user's; with `signed_in` the caller proved to hold it and logs in.
  bool (*key)(uint16_t line, const std::string& login, const std::string& type, const std::string& blob,
              bool signed_in) = nullptr;
  // Whether the caller may in with no password (the name of a new user).
  bool (*none)(uint16_t line, const std::string& login) = nullptr;
  // The shell started: the line is the caller's.
  void (*shell)(uint16_t line, const std::string& terminal) = nullptr;
};
void ssh_set_logins(SshLogins logins);

// Opens the listener ("ssh listening on ADDR:PORT"), with the host key
// from the file, made there first when there is none.
bool ssh_listen(const std::string& address, const std::string& host_key_file, std::string& error);
void ssh_close_listener();
// Once the lines are closed: waits (a little) for the sessions' threads
// to go.
void ssh_finish();
void ssh_poll(std::vector<PollEntry>& entries);
// How the caller lines read SSH calls (kernel/callers/caller_port.h),
// given them at start-up.
CallerWay ssh_way();

// Whether the line's call came by SSH.
bool ssh_call_active(uint16_t line);
// A new call on the line: what an SSH call left is forgotten.
void ssh_call_forget(uint16_t line);
void ssh_calls_reset();
// Bytes read from the line's port: the session's questions, then the
// caller's keys.
void ssh_input(uint16_t line, const uint8_t* bytes, size_t n);
// The answer to the session's question waiting on the line.
void ssh_answer(uint16_t line, bool yes);

}  // namespace kernel
