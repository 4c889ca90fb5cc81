/*
 * Takes in SSH callers on the kernel's loop and talks with the thread that runs the SSH side of
 * each call. take_ssh gets a line for one end of a socket pair and starts run_session with the
 * other end. ssh_input gathers the thread's framed questions, question hands them to the handlers
 * in logins, and ssh_answer sends the reply; after the shell's start the line's bytes are keys.
 * The per-line state in calls has no lock, since of the state kept here run_session touches just
 * the thread count. Handlers are set before calls arrive, as a login question without one is
 * refused.
 */
#include "kernel/callers/ssh.h"

#include <fcntl.h>
#include <libssh/server.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "kernel/base/log.h"
#include "kernel/base/settings.h"
#include "kernel/callers/caller_port.h"
#include "kernel/callers/sources.h"
#include "kernel/callers/ssh_host_key.h"
#include "kernel/callers/ssh_session.h"
#include "kernel/filters/charset.h"
#include "kernel/lines/lines.h"
#include "platform/fd.h"

namespace kernel {
namespace {

SshLogins logins;
platform::Fd listener;
ssh_bind bind = nullptr;

// The sessions' threads still running, so that the kernel does not end
// under them.
std::mutex threads_mutex;
std::condition_variable threads_gone;
// Guarded by threads_mutex; threads_gone is signalled at each fall, and ssh_finish waits for zero.
int threads_running = 0;

// The SSH state of a caller line's call.
struct SshCall {
  bool active = false;
  bool streaming = false;  // the shell runs: the port carries the caller's bytes
  bool waiting = false;    // a question waits for the front's answer
  std::string frames;      // a question not yet whole
};
std::vector<SshCall> calls;

// Grows the vector when the line is past its end, which moves the entries: a reference from an
// earlier call is no good after that. With 8 lines the first call makes room for all 8 at once.
SshCall& call_of(uint16_t line) {
  if (line >= calls.size()) calls.resize(std::max<size_t>(lines.size(), line + size_t{1}));
  return calls[line];
}

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

void run_session(ssh_session session, platform::Fd pair, int kex_seconds) {
  ssh_session_run(session, std::move(pair), kex_seconds);
  std::lock_guard<std::mutex> hold(threads_mutex);
  --threads_running;
  threads_gone.notify_all();
}

// Owns the TCP socket through tcp until libssh has taken it, so the early returns before that
// close it or pass it on.
void take_ssh(int fd, const sockaddr_storage& a) {
  platform::Fd tcp(fd);
  std::string peer = caller_peer_text(a);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    log_refusal(source_of(a), "ssh caller from %s turned away: no socket pair: %s", peer.c_str(), std::strerror(errno));
    return;
  }
  platform::Fd thread_end(ends[1]);
  int line = caller_take_line(ends[0], peer, source_of(a), telnet_limits(), "", "ssh caller");
  if (line < 0) {
    // The refusal went to the line's end of the pair: it goes to the
    // caller as it is, before any SSH is spoken, and the call is closed.
    char text[512];
    // Must not block, as this runs on the loop: when no refusal text waits, recv fails at once and
    // the caller is turned away with an empty text.
    ssize_t n = recv(thread_end.get(), text, sizeof text, MSG_DONTWAIT);
    caller_turn_away(tcp.release(), n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string());
    return;
  }
  // The thread reads and writes its end as a plain blocking socket.
  int flags = fcntl(thread_end.get(), F_GETFL);
  // The flag belongs to each end by itself, so the line's end stays non-blocking for the loop.
  fcntl(thread_end.get(), F_SETFL, flags & ~O_NONBLOCK);
  ssh_session session = ssh_new();
  if (!session || ssh_bind_accept_fd(bind, session, tcp.get()) != SSH_OK) {
    log_line(line, "ssh: cannot start a session: %s", session ? ssh_get_error(bind) : "no memory");
    if (session) ssh_free(session);
    caller_end_call(static_cast<uint16_t>(line), "", "no SSH session");
    return;
  }
  tcp.release();  // the session's now
  SshCall& c = call_of(static_cast<uint16_t>(line));
  // Whatever an earlier call left in this slot must go before active is set, or a stale streaming
  // flag would turn the first question into keys.
  c = SshCall{};
  c.active = true;
  if (logins.started) logins.started(static_cast<uint16_t>(line));
  {
    // Counted before the thread starts: counted inside it, ssh_finish could see zero while a
    // thread is just starting.
    std::lock_guard<std::mutex> hold(threads_mutex);
    ++threads_running;
  }
  std::thread(run_session, session, std::move(thread_end), settings.login_deadline).detach();
}

void accept_ssh() { caller_accept_all(listener.get(), "ssh", take_ssh); }

// The name before the first zero byte, and what follows it.
std::string split_name(std::string& bytes) {
  // With no zero byte the whole text is the name and nothing is left. "ann", zero, "pw" returns
  // "ann" and leaves "pw" in bytes.
  size_t zero = bytes.find('\0');
  std::string name = bytes.substr(0, zero);
  bytes.erase(0, zero == std::string::npos ? bytes.size() : zero + 1);
  return name;
}

// One question from the session.
void question(uint16_t line, char type, std::string& bytes) {
  SshCall& c = call_of(line);
  Line& l = lines[line];
  switch (type) {
    case SSH_ASK_PASSWORD: {
      std::string login = split_name(bytes);
      // Set before the handler runs, because it may answer from within the call and ssh_answer
      // drops an answer nobody waits for.
      c.waiting = true;
      if (logins.password)
        logins.password(line, login, bytes);
      else
        ssh_answer(line, false);
      // The handler gets the password by reference and it is wiped here on its return, so one that
      // answers later must keep what it needs itself.
      wipe(bytes);
      return;
    }
    case SSH_ASK_KEY:
    case SSH_ASK_KEY_SIGNED: {
      std::string login = split_name(bytes);
      std::string key_type = split_name(bytes);
      c.waiting = true;
      // Answered within the call, unlike a password; with no handler the answer is no.
      ssh_answer(line, logins.key && logins.key(line, login, key_type, bytes, type == SSH_ASK_KEY_SIGNED));
      return;
    }
    case SSH_ASK_NONE:
      c.waiting = true;
      ssh_answer(line, logins.none && logins.none(line, bytes));
      return;
    case SSH_SHELL:
      c.streaming = true;
      trace_note(l.trace, "ssh shell, terminal type " + (bytes.empty() ? std::string("(no pty)") : bytes));
      if (logins.shell)
        logins.shell(line, bytes);
      else
        caller_end_call(line, "", "no one to log the SSH caller in");
      return;
    case SSH_FAILED:
      log_refusal(l.caller.source, "ssh caller from %s: %s", l.caller.peer.c_str(),
                  printable_text(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).c_str());
      caller_end_call(line, "", "the SSH connection failed");
      return;
    default:
      log_line(line, "ssh: the session sent a question the kernel does not know (%d)", type);
      caller_end_call(line, "", "SSH session out of step");
      return;
  }
}

// The caller's keys, once the shell runs: as an rlogin caller's, no
// telnet in them.
void caller_bytes(uint16_t line, const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  CallerPort& p = lines[line].caller;
  if (p.charset == Charset::utf8) {
    std::string decoded(n + 1, '\0');
    size_t m = decode_utf8(p.decoder, bytes, n, reinterpret_cast<uint8_t*>(decoded.data()));
    caller_keys(line, reinterpret_cast<const uint8_t*>(decoded.data()), m);
    return;
  }
  caller_keys(line, bytes, n);
}

}  // namespace

void ssh_set_logins(SshLogins l) { logins = l; }

// Builds up in order: host key, bind, listening socket. A failed step undoes the ones before it
// and leaves bind null, which ssh_finish takes as nothing to do.
bool ssh_listen(const std::string& address, const std::string& host_key_file, std::string& error) {
  ssh_init();
  bool made = false;
  std::string fingerprint;
  ssh_key key = ssh_load_host_key(host_key_file, made, fingerprint, error);
  if (!key) return false;
  bind = ssh_bind_new();
  if (!bind || ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
    error = "cannot set up SSH with the host key " + host_key_file;
    // Freed here on failure alone: once the import succeeds, the key belongs to the bind.
    ssh_key_free(key);
    if (bind) ssh_bind_free(bind);
    bind = nullptr;
    return false;
  }
  listener.reset(caller_listen(address, "ssh", error));
  if (!listener) {
    ssh_bind_free(bind);
    bind = nullptr;
    return false;
  }
  log_kernel("ssh host key %s %s (%s)", made ? "made in" : "from", host_key_file.c_str(), fingerprint.c_str());
  return true;
}

void ssh_close_listener() {
  if (listener) loop_close(listener);
}

void ssh_finish() {
  if (!bind) return;
  // The sessions end when their lines are closed; a session still in its
  // key exchange is given a moment, and its thread is left to end alone.
  std::unique_lock<std::mutex> hold(threads_mutex);
  // The wait lets go of the mutex, which the threads need to count themselves down. If some are
  // still running after two seconds, the bind is left allocated.
  threads_gone.wait_for(hold, std::chrono::seconds(2), [] { return threads_running == 0; });
  if (threads_running == 0) {
    ssh_bind_free(bind);
    bind = nullptr;
  }
}

void ssh_poll(std::vector<PollEntry>& entries) {
  if (listener) entries.push_back({listener.get(), POLLIN, [](short) { accept_ssh(); }});
}

bool ssh_call_active(uint16_t line) { return line < calls.size() && calls[line].active; }

void ssh_call_forget(uint16_t line) {
  SshCall& c = call_of(line);
  // Zeroed first, since assigning a fresh SshCall does not clear the old bytes, which may hold
  // part of a password.
  wipe(c.frames);
  c = SshCall{};
}

void ssh_calls_reset() {
  for (SshCall& c : calls) wipe(c.frames);
  calls.assign(lines.size(), SshCall{});
}

void ssh_answer(uint16_t line, bool yes) {
  SshCall& c = call_of(line);
  // A late or second answer is dropped here. Sent anyway, it would be read as the reply to a later
  // question, or reach the caller's screen once the shell runs.
  if (!c.active || !c.waiting || c.streaming) return;
  c.waiting = false;
  // The zero byte marks an answer, because text without one is kept by the session as the call's
  // last words. The braces build the string from two characters, so the zero counts as one.
  line_queue_raw(line, std::string{'\0', yes ? SSH_YES : SSH_NO});
}

void ssh_input(uint16_t line, const uint8_t* bytes, size_t n) {
  SshCall& c = call_of(line);
  if (c.streaming) {
    caller_bytes(line, bytes, n);
    return;
  }
  c.frames.append(reinterpret_cast<const char*>(bytes), n);
  // A frame is a type byte, two length bytes and the body, and one read may bring part of a frame
  // or several. The loop stops when the shell starts, as what follows is keys, and when a handler
  // has begun to end the line.
  while (!c.streaming && c.frames.size() >= 3 && !lines[line].ending) {
    // High byte first: 0x01 0x2C is 256 + 44 = 300. The casts to uint8_t matter where char is
    // signed, as 0xC8 would otherwise widen to a huge number instead of 200.
    size_t size = (static_cast<size_t>(static_cast<uint8_t>(c.frames[1])) << 8) | static_cast<uint8_t>(c.frames[2]);
    if (size > SSH_MAX_FRAME) {
      log_line(line, "ssh: the session sent a question of %zu bytes", size);
      wipe(c.frames);
      caller_end_call(line, "", "SSH session out of step");
      return;
    }
    if (c.frames.size() < 3 + size) return;
    char type = c.frames[0];
    std::string body = c.frames.substr(3, size);
    // The body has been copied out, so the frame's own bytes are zeroed before the erase moves the
    // rest down over them.
    sodium_memzero(c.frames.data(), 3 + size);
    c.frames.erase(0, 3 + size);
    question(line, type, body);
    wipe(body);
  }
  if (c.streaming && !c.frames.empty()) {
    // Keys sent right behind the shell's start.
    std::string rest = std::move(c.frames);
    c.frames.clear();
    caller_bytes(line, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  }
}

CallerWay ssh_way() {
  CallerWay way;
  way.owns = ssh_call_active;
  way.input = ssh_input;
  way.line_taken = ssh_call_forget;
  way.poll = ssh_poll;
  return way;
}

}  // namespace kernel
