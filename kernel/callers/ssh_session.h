// One SSH connection, served on a thread of its own from the key exchange
// to its end, so that libssh's blocking calls never hold the kernel's
// event loop. The thread touches nothing of the kernel: it speaks to the
// loop over its end of a socket pair, whose other end is the caller line's
// port, read by the loop like any caller's socket.
//
// Until the caller's shell starts, the thread asks and the loop answers:
// each question is a frame (a type byte, a 16-bit big-endian length, the
// bytes), each answer a zero byte and a letter. Whatever else the loop
// sends meanwhile is the call's last words (a refusal), kept for the
// disconnect. From the shell on, the pair carries the caller's bytes both
// ways, as they are, and either side ends the call by closing its end.
#pragma once
#include <libssh/libssh.h>

#include <cstdint>
#include <string>

#include "platform/fd.h"

namespace kernel {

// The thread's questions.
enum SshQuestion : char {
  SSH_ASK_PASSWORD = 'P',    // login name, 0, password: is it the user's password?
  SSH_ASK_KEY = 'k',         // login name, 0, key type, 0, key in base64: would this key log the user in?
  SSH_ASK_KEY_SIGNED = 'K',  // the same, the key's signature checked: the user logs in with it
  SSH_ASK_NONE = 'N',        // login name: may the caller in with no password (a new user)?
  SSH_SHELL = 'S',           // the terminal type ("" with no pty): the shell starts, bytes follow (no answer)
  SSH_FAILED = 'F',          // why the connection failed, for the log (no answer); the pair closes next
};
// The loop's answers, after a zero byte.
constexpr char SSH_YES = 'Y';
constexpr char SSH_NO = 'N';

// How long a question may be: a name, a key type and an RSA key of 16384 bits.
constexpr size_t SSH_MAX_FRAME = 8192;

// The session's whole life on its thread: the key exchange (given up
// after `kex_seconds`), the logins the loop answers, one session channel
// with a pty and a shell, and the bytes both ways until either end goes.
// The session is freed and the pair closed when it returns.
void ssh_session_run(ssh_session session, platform::Fd pair, int kex_seconds);

// A frame: the type, the length, the bytes.
std::string ssh_frame(char type, const std::string& bytes);

}  // namespace kernel
