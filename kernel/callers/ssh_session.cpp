#include "kernel/callers/ssh_session.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kernel {
namespace {

constexpr size_t MAX_LAST_WORDS = 512;
constexpr int POLL_MS = 1000;
// While the line takes no more of the caller's keys (its input is full),
// how often it is tried again; the client's window stays shut meanwhile.
constexpr int HELD_POLL_MS = 20;
constexpr int AUTH_METHODS = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE;

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

struct Session {
  ssh_session ssh = nullptr;
  platform::Fd pair;
  bool gone = false;       // the caller or the loop ended the call
  bool logged_in = false;  // the loop said yes to a login
  ssh_channel channel = nullptr;
  bool shell = false;         // the shell was asked for
  bool streaming = false;     // the shell runs: the pair carries bytes
  bool pair_ready = false;    // the loop sent something
  std::string to_line;        // the caller's keys the line has not taken yet
  bool keys_waiting = false;  // the channel may hold keys not read yet
  bool client_done = false;   // the client sent its end of input
  std::string terminal;
  std::string last_words;     // what the loop sent before the shell
  std::string prompted_user;  // the login name a keyboard-interactive prompt was sent for
  ssh_channel_callbacks_struct channel_callbacks{};
  ssh_server_callbacks_struct server_callbacks{};
};

bool send_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, bytes, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Text before the shell is the call's last words; a zero byte starts an
// answer. Returns the answer's letter, or 0 when the loop has closed the
// pair (or `want_answer` is false and nothing more waits).
char read_from_loop(Session& s, bool want_answer) {
  bool zero = false;
  for (;;) {
    char b = 0;
    ssize_t n = recv(s.pair.get(), &b, 1, want_answer ? 0 : MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !want_answer && !zero) return SSH_NO;
    if (n <= 0) {
      s.gone = true;
      return 0;
    }
    if (zero) return b;
    if (b == 0) {
      zero = true;
      want_answer = true;  // the letter follows at once
      continue;
    }
    if (s.last_words.size() < MAX_LAST_WORDS) s.last_words += b;
  }
}

// Asks the loop and waits for its answer; 0 when it has gone.
char ask(Session& s, char type, std::string bytes) {
  std::string frame = ssh_frame(type, bytes);
  wipe(bytes);
  bool sent = send_all(s.pair.get(), frame.data(), frame.size());
  wipe(frame);
  if (!sent) {
    s.gone = true;
    return 0;
  }
  return read_from_loop(s, true);
}

std::string with_name(const char* user, const std::string& rest) {
  std::string bytes = user ? user : "";
  bytes += '\0';
  bytes += rest;
  return bytes;
}

int password_login(Session& s, const char* user, const char* password) {
  if (s.gone || s.logged_in) return SSH_AUTH_DENIED;
  std::string secret = password ? password : "";
  std::string bytes = with_name(user, secret);
  wipe(secret);
  if (ask(s, SSH_ASK_PASSWORD, std::move(bytes)) != SSH_YES) return SSH_AUTH_DENIED;
  s.logged_in = true;
  return SSH_AUTH_SUCCESS;
}

int on_password(ssh_session, const char* user, const char* password, void* data) {
  return password_login(*static_cast<Session*>(data), user, password);
}

int on_none(ssh_session, const char* user, void* data) {
  Session& s = *static_cast<Session*>(data);
  if (s.gone || s.logged_in) return SSH_AUTH_DENIED;
  if (ask(s, SSH_ASK_NONE, user ? user : "") != SSH_YES) return SSH_AUTH_DENIED;
  s.logged_in = true;
  return SSH_AUTH_SUCCESS;
}

int on_key(ssh_session, const char* user, ssh_key key, char state, void* data) {
  Session& s = *static_cast<Session*>(data);
  if (s.gone || s.logged_in) return SSH_AUTH_DENIED;
  if (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_DENIED;
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64) return SSH_AUTH_DENIED;
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  std::string rest = std::string(type ? type : "") + '\0' + base64;
  ssh_string_free_char(base64);
  bool signed_in = state == SSH_PUBLICKEY_STATE_VALID;
  if (ask(s, signed_in ? SSH_ASK_KEY_SIGNED : SSH_ASK_KEY, with_name(user, rest)) != SSH_YES) return SSH_AUTH_DENIED;
  if (signed_in) s.logged_in = true;
  return SSH_AUTH_SUCCESS;
}

void on_channel_close(ssh_session, ssh_channel, void* data) { static_cast<Session*>(data)->gone = true; }
// The client sends no more: the call ends once what it sent has gone to the line.
void on_channel_eof(ssh_session, ssh_channel, void* data) { static_cast<Session*>(data)->client_done = true; }

int on_pty(ssh_session, ssh_channel, const char* term, int, int, int, int, void* data) {
  Session& s = *static_cast<Session*>(data);
  if (s.shell) return -1;
  s.terminal.clear();
  for (const char* p = term; p && *p && s.terminal.size() < 40; ++p)
    if (*p > 0x20 && *p < 0x7F) s.terminal += *p;
  return 0;
}

int on_shell(ssh_session, ssh_channel, void* data) {
  Session& s = *static_cast<Session*>(data);
  if (s.shell || !s.logged_in) return -1;
  s.shell = true;
  return 0;
}

// The window's size is taken and dropped: the BBS's screens are 80 by 24.
int on_window_change(ssh_session, ssh_channel, int, int, int, int, void*) { return 0; }

// No commands, no subsystems (sftp and the like), no environment.
int refuse_exec(ssh_session, ssh_channel, const char*, void*) { return -1; }
int refuse_env(ssh_session, ssh_channel, const char*, const char*, void*) { return -1; }

ssh_channel on_channel_open(ssh_session session, void* data) {
  Session& s = *static_cast<Session*>(data);
  // One channel a session, and only once logged in.
  if (!s.logged_in || s.channel || s.gone) return nullptr;
  s.channel = ssh_channel_new(session);
  if (!s.channel) return nullptr;
  s.channel_callbacks = {};
  s.channel_callbacks.userdata = &s;
  s.channel_callbacks.channel_eof_function = on_channel_eof;
  s.channel_callbacks.channel_close_function = on_channel_close;
  s.channel_callbacks.channel_pty_request_function = on_pty;
  s.channel_callbacks.channel_shell_request_function = on_shell;
  s.channel_callbacks.channel_pty_window_change_function = on_window_change;
  s.channel_callbacks.channel_exec_request_function = refuse_exec;
  s.channel_callbacks.channel_subsystem_request_function = refuse_exec;
  s.channel_callbacks.channel_env_request_function = refuse_env;
  ssh_callbacks_init(&s.channel_callbacks);
  ssh_set_channel_callbacks(s.channel, &s.channel_callbacks);
  return s.channel;
}

// What no callback above takes: keyboard-interactive logins (one prompt,
// the password) are answered here; everything else (forwarding, agents,
// X11, other channels) gets libssh's refusal.
int on_message(ssh_session session, ssh_message message, void* data) {
  Session& s = *static_cast<Session*>(data);
  if (ssh_message_type(message) != SSH_REQUEST_AUTH || ssh_message_subtype(message) != SSH_AUTH_METHOD_INTERACTIVE)
    return 1;
  if (!ssh_message_auth_kbdint_is_response(message)) {
    // The answer comes without the name: it is the one asked with.
    const char* user = ssh_message_auth_user(message);
    s.prompted_user = user ? user : "";
    const char* prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
    return 0;
  }
  const char* answer =
      ssh_userauth_kbdint_getnanswers(session) == 1 ? ssh_userauth_kbdint_getanswer(session, 0) : nullptr;
  if (answer && password_login(s, s.prompted_user.c_str(), answer) == SSH_AUTH_SUCCESS) {
    ssh_message_auth_reply_success(message, 0);
    return 0;
  }
  ssh_message_auth_set_methods(message, AUTH_METHODS);
  return 1;
}

int on_pair(socket_t, int, void* data) {
  static_cast<Session*>(data)->pair_ready = true;
  return 0;
}

void tell_failure(Session& s, const std::string& why) {
  std::string frame = ssh_frame(SSH_FAILED, why.substr(0, 200));
  (void)send_all(s.pair.get(), frame.data(), frame.size());
}

// The caller's keys for the line, as far as the line takes them now: what
// it does not take waits here, and the channel is read again only once it
// has, so a line whose input is full holds the client back (its window
// shuts) while the bytes for the caller still go out.
void pass_to_line(Session& s) {
  char buf[16384];
  for (int round = 0; round < 8 && !s.gone; ++round) {
    while (!s.to_line.empty()) {
      ssize_t n = send(s.pair.get(), s.to_line.data(), s.to_line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        s.keys_waiting = true;
        return;
      }
      if (n <= 0) {
        s.gone = true;
        return;
      }
      s.to_line.erase(0, static_cast<size_t>(n));
    }
    int n = ssh_channel_read_nonblocking(s.channel, buf, sizeof buf, 0);
    if (n == SSH_ERROR) {
      s.gone = true;
      return;
    }
    s.keys_waiting = n == static_cast<int>(sizeof buf);
    if (n <= 0) return;
    s.to_line.assign(buf, static_cast<size_t>(n));
  }
}

// Bytes from the loop for the caller, as many as wait now.
void pass_to_caller(Session& s) {
  char buf[16384];
  for (;;) {
    ssize_t n = recv(s.pair.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      s.gone = true;
      return;
    }
    // A client that reads slowly takes it in pieces, as its window opens.
    for (ssize_t at = 0; at < n;) {
      int w = ssh_channel_write(s.channel, buf + at, static_cast<uint32_t>(n - at));
      if (w == SSH_ERROR || !ssh_is_connected(s.ssh) || ssh_channel_is_closed(s.channel)) {
        s.gone = true;
        return;
      }
      at += w;
    }
  }
}

void serve(Session& s, int kex_seconds) {
  long timeout = kex_seconds;
  ssh_options_set(s.ssh, SSH_OPTIONS_TIMEOUT, &timeout);
  s.server_callbacks = {};
  s.server_callbacks.userdata = &s;
  s.server_callbacks.auth_password_function = on_password;
  s.server_callbacks.auth_none_function = on_none;
  s.server_callbacks.auth_pubkey_function = on_key;
  s.server_callbacks.channel_open_request_session_function = on_channel_open;
  ssh_callbacks_init(&s.server_callbacks);
  ssh_set_server_callbacks(s.ssh, &s.server_callbacks);
  ssh_set_message_callback(s.ssh, on_message, &s);
  if (ssh_handle_key_exchange(s.ssh) != SSH_OK) {
    tell_failure(s, std::string("the key exchange failed: ") + ssh_get_error(s.ssh));
    return;
  }
  ssh_set_auth_methods(s.ssh, AUTH_METHODS);
  ssh_event event = ssh_event_new();
  if (!event) return;
  ssh_event_add_session(event, s.ssh);
  ssh_event_add_fd(event, s.pair.get(), POLLIN, on_pair, &s);
  while (!s.gone) {
    if (s.shell && !s.streaming) {
      std::string frame = ssh_frame(SSH_SHELL, s.terminal);
      if (!send_all(s.pair.get(), frame.data(), frame.size())) break;
      s.streaming = true;
    }
    s.pair_ready = false;
    if (ssh_event_dopoll(event, s.keys_waiting ? HELD_POLL_MS : POLL_MS) == SSH_ERROR) break;
    if (s.streaming) pass_to_line(s);
    if (s.client_done && s.to_line.empty() && !s.keys_waiting) break;
    if (s.pair_ready) {
      if (s.streaming)
        pass_to_caller(s);
      else
        while (!s.gone && read_from_loop(s, false) != SSH_NO) {
        }
    }
    if (!ssh_is_connected(s.ssh)) break;
  }
  ssh_event_remove_fd(event, s.pair.get());
  ssh_event_remove_session(event, s.ssh);
  ssh_event_free(event);
}

}  // namespace

std::string ssh_frame(char type, const std::string& bytes) {
  size_t n = std::min(bytes.size(), SSH_MAX_FRAME);
  std::string frame;
  frame += type;
  frame += static_cast<char>((n >> 8) & 0xFF);
  frame += static_cast<char>(n & 0xFF);
  frame.append(bytes, 0, n);
  return frame;
}

void ssh_session_run(ssh_session session, platform::Fd pair, int kex_seconds) {
  Session s;
  s.ssh = session;
  s.pair = std::move(pair);
  serve(s, kex_seconds);
  if (s.channel) {
    if (!s.last_words.empty() && ssh_channel_is_open(s.channel))
      ssh_channel_write(s.channel, s.last_words.data(), static_cast<uint32_t>(s.last_words.size()));
    if (ssh_channel_is_open(s.channel)) {
      ssh_channel_send_eof(s.channel);
      ssh_channel_close(s.channel);
    }
    ssh_channel_free(s.channel);
  }
  if (!s.last_words.empty()) {
    // The refusal shows as the reason of the disconnect.
    std::string reason = s.last_words;
    for (char& c : reason)
      if (c == '\r' || c == '\n') c = ' ';
    size_t a = reason.find_first_not_of(' ');
    reason = a == std::string::npos ? "" : reason.substr(a, reason.find_last_not_of(' ') - a + 1);
    if (!reason.empty()) ssh_session_set_disconnect_message(session, reason.c_str());
  }
  ssh_disconnect(session);
  ssh_free(session);
}

}  // namespace kernel
