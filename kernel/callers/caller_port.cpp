#include "kernel/callers/caller_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "bbs/kernel_message.h"
#include "kernel/lines/channels.h"
#include "kernel/base/clock.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/tasks/messages.h"
#include "kernel/base/settings.h"
#include "kernel/callers/sources.h"
#include "kernel/tasks/tasks.h"
#include "platform/fd.h"
#include "platform/listen_socket.h"

namespace kernel {
namespace {

CallerHooks hooks;
std::vector<CallerWay> ways;

// The way the line's call came, when it is not telnet.
const CallerWay* way_of(uint16_t line) {
  for (const CallerWay& w : ways)
    if (w.owns != nullptr && w.owns(line)) return &w;
  return nullptr;
}

platform::Fd listener;

const telnet_telopt_t TELOPTS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
// A web page's: the same, and its window size is welcome (it is taken
// and dropped, as the BBS's screens are 80 by 25).
const telnet_telopt_t TELOPTS_WEB[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
// The same, and the client's terminal type is welcome, when the BBS asks
// for it to choose the caller's character set.
const telnet_telopt_t TELOPTS_WITH_TTYPE[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr const char* FULL_TEXT = "\r\nThe BBS is full. Please call again later.\r\n";
constexpr int64_t LAST_WORDS_MS = 2000;     // how long the last words of a call may take
constexpr int64_t STALL_CHECK_MS = 10;      // how often a full input ring is looked at again
constexpr int64_t KILL_GRACE_MS = 2000;     // SIGTERM to SIGKILL for a hung-up line's tasks
constexpr int64_t TERMINAL_TYPE_MS = 1000;  // how long a client may take to tell its terminal type
constexpr size_t MAX_TERMINAL_TYPE = 40;
constexpr std::string_view WONT_TTYPE = "\xFF\xFC\x18";

// The terminal type is the caller's text: only its printable ASCII is kept.
std::string printable(const char* text) {
  std::string s;
  for (const char* p = text; p && *p && s.size() < MAX_TERMINAL_TYPE; ++p)
    if (*p >= 0x20 && *p < 0x7F) s += *p;
  return s;
}

}  // namespace

void caller_set_hooks(CallerHooks h) { hooks = h; }
void caller_set_ways(std::vector<CallerWay> w) { ways = std::move(w); }

// Bytes of a key cut between two reads wait for the rest, or for the
// caller timers.
void caller_keys(uint16_t line, const uint8_t* data, size_t n) {
  CallerPort& c = lines[line].caller;
  std::string keys;
  if (c.charset == Charset::utf8 || keys_held(c.keys)) {
    keys.resize(n + KEY_HELD_MAX);
    uint8_t* out = reinterpret_cast<uint8_t*>(keys.data());
    size_t k = 0;
    if (c.charset == Charset::utf8) {
      k = translate_keys(c.keys, data, n, now_ms(), out);
    } else {
      // The line left UTF-8 while a key was held: it goes first.
      k = release_held_keys(c.keys, out);
      if (n > 0) std::memcpy(out + k, data, n);
      k += n;
    }
    data = out;
    n = k;
  }
  // The filter never lengthens; the buffer is kept for the next keys.
  static std::vector<uint8_t> filtered;
  if (filtered.size() < n) filtered.resize(n);
  n = filter_line_ends(c.filter, data, n, filtered.data());
  line_input(line, filtered.data(), n);
}

namespace {

// The data of a telnet call, as the client sent it.
void caller_data(uint16_t line, const uint8_t* data, size_t n) {
  CallerPort& c = lines[line].caller;
  std::string decoded;
  if (c.charset == Charset::utf8) {
    decoded.resize(n + 1);
    n = decode_utf8(c.decoder, data, n, reinterpret_cast<uint8_t*>(decoded.data()));
    data = reinterpret_cast<const uint8_t*>(decoded.data());
  }
  caller_keys(line, data, n);
}

// The kernel has learned what it will learn of the terminal type.
void terminal_type_known(uint16_t line, const std::string& type, const char* how) {
  Line& l = lines[line];
  if (l.caller.type_step == TerminalTypeStep::done || l.caller.type_step == TerminalTypeStep::none) return;
  l.caller.type_step = TerminalTypeStep::done;
  l.caller.terminal_type = type;
  trace_note(l.trace, std::string("terminal type: ") + (type.empty() ? how : type));
  if (hooks.terminal_type_known) hooks.terminal_type_known(line);
}

void telnet_event(telnet_t* telnet, telnet_event_t* ev, void* user) {
  uint16_t line = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(user));
  Line& l = lines[line];
  switch (ev->type) {
    case TELNET_EV_DATA: caller_data(line, reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size); break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && l.caller.type_step == TerminalTypeStep::asked) {
        l.caller.type_step = TerminalTypeStep::sent;
        telnet_ttype_send(telnet);
      }
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && l.caller.type_step == TerminalTypeStep::sent)
        terminal_type_known(line, printable(ev->ttype.name), "empty");
      break;
    case TELNET_EV_SEND: line_queue_raw(line, std::string(ev->data.buffer, ev->data.size)); break;
    case TELNET_EV_WARNING:
      trace_note(l.trace, std::string("telnet: ") + (ev->error.msg ? ev->error.msg : "warning"));
      break;
    case TELNET_EV_ERROR:
      log_line(line, "telnet error from the caller: %s", ev->error.msg ? ev->error.msg : "?");
      l.port_failed = true;
      break;
    default: break;
  }
}

int find_free_line() {
  for (Line& l : lines)
    if (caller_line_free(l.number)) return l.number;
  return -1;
}

void take_call(int fd, const std::string& peer, const std::string& source, bool web) {
  int line = caller_take_line(fd, peer, source, telnet_limits(), "", web ? "web caller" : "caller");
  if (line < 0) return;
  Line& l = lines[line];
  // A web caller's terminal is the page's, which is UTF-8 and says its
  // window size; nothing is asked.
  bool ask_type = !web && settings.charset != CallerCharset::cp437;
  l.caller.telnet = telnet_init(web        ? TELOPTS_WEB
                                : ask_type ? TELOPTS_WITH_TTYPE
                                           : TELOPTS,
                                telnet_event, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(line)));
  telnet_negotiate(l.caller.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(l.caller.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(l.caller.telnet, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(l.caller.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(l.caller.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  if (web) {
    l.caller.web = true;
    caller_set_charset(static_cast<uint16_t>(line), Charset::utf8);
  }
  if (ask_type) {
    telnet_negotiate(l.caller.telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    l.caller.type_step = TerminalTypeStep::asked;
    l.caller.type_deadline = now_ms() + TERMINAL_TYPE_MS;
  }
  if (hooks.call_started) hooks.call_started(static_cast<uint16_t>(line));
}

void accept_callers() {
  caller_accept_all(listener.get(), "telnet",
                    [](int fd, const sockaddr_storage& a) { take_call(fd, caller_peer_text(a), source_of(a), false); });
}

// The call on the line is over, whoever ended it.
void finish_call(uint16_t line, const std::string& why) {
  Line& l = lines[line];
  if (!l.fd.valid()) return;
  log_line(line, "call from %s ended: %s", l.caller.peer.c_str(), why.c_str());
  trace_note(l.trace, "call ended: " + why);
  if (hooks.call_ended) hooks.call_ended(line);
  line_close_port(line);
  l.ending = false;
  bbs::ring_purge(*tables.ring(line));
  std::memset(&user_record(line), 0, sizeof(bbs::UserRecord));
  l.graphics = 0;
  l.minutes_left = 0;
  reset_line_record(line);
  // The line's task learns that its caller has gone.
  send_kernel_message(input_channel_of(line), bbs::MSG_STOP, line);
  if (!l.tasks.empty()) {
    l.hung_up = true;
    l.end_tasks_termed = false;
    l.end_tasks_at = now_ms() + settings.hangup_seconds * 1000LL;
  } else {
    log_line(line, "line free");
  }
}

void caller_readable(uint16_t line) {
  Line& l = lines[line];
  uint8_t buf[bbs::RING_SIZE];  // no read is larger than the ring takes
  size_t room = std::min(line_input_room(line), sizeof buf);
  // A UTF-8 sequence left open by the last read may add one byte, and the
  // bytes of a key held from it up to KEY_HELD_MAX; an rlogin call holds
  // back as much as three bytes of a window-size report.
  const CallerWay* way = way_of(line);
  size_t extra = (l.caller.charset == Charset::utf8 ? 1 + KEY_HELD_MAX : 0) + (way != nullptr ? way->held_bytes : 0);
  room -= std::min(room, extra);
  if (room == 0) {
    l.input_stalled = true;
    return;
  }
  ssize_t n = recv(l.fd.get(), buf, room, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    const char* early = way != nullptr && way->closed_early != nullptr ? way->closed_early(line) : nullptr;
    std::string why = n < 0              ? std::string("connection lost: ") + std::strerror(errno)
                      : early != nullptr ? early
                                         : "the caller hung up";
    finish_call(line, why);
    return;
  }
  if (way != nullptr && way->input != nullptr) {
    way->input(line, buf, static_cast<size_t>(n));
    return;
  }
  // Subnegotiations are sorted out before libtelnet reads anything: an
  // oversized one is dropped, and logged the first time on a call. Plain
  // data goes straight on; libtelnet reads the rest.
  // libtelnet tells no event when a client refuses an option the kernel
  // asked for, so a refusal of the terminal type is looked for among what
  // it reads (one cut between two reads only moves the character set
  // question by up to a second).
  struct Pieces : TelnetPieces {
    uint16_t line = 0;
    bool refused_type = false;
    void data(const uint8_t* bytes, size_t count) override {
      if (lines[line].fd.valid()) caller_data(line, bytes, count);
    }
    void telnet(const char* bytes, size_t count) override {
      Line& on = lines[line];
      if (!on.fd.valid() || on.caller.telnet == nullptr) return;
      if (on.caller.type_step == TerminalTypeStep::asked &&
          std::string_view(bytes, count).find(WONT_TTYPE) != std::string_view::npos)
        refused_type = true;
      telnet_recv(on.caller.telnet, bytes, count);
    }
  } pieces;
  pieces.line = line;
  if (filter_subnegotiations(l.caller.subnegotiations, buf, static_cast<size_t>(n), pieces) > 0) {
    size_t limit = l.caller.subnegotiations.limit;
    trace_note(l.trace, "discarded a telnet subnegotiation of over " + std::to_string(limit) + " bytes");
    if (!l.caller.oversized_logged)
      log_line(line,
               "discarded a telnet subnegotiation of over %zu bytes from %s (later ones on this call are only traced)",
               limit, l.caller.peer.c_str());
    l.caller.oversized_logged = true;
  }
  if (pieces.refused_type && l.fd.valid()) terminal_type_known(line, "", "refused");
}

}  // namespace

void caller_take_web(int fd, const std::string& peer, const std::string& source) { take_call(fd, peer, source, true); }

void caller_accept_all(int listener, const char* what, void (*take)(int fd, const sockaddr_storage& a)) {
  for (;;) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&a), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) log_kernel("%s accept: %s", what, std::strerror(errno));
      return;
    }
    // Keystrokes and screens go out as they come, not held back until the
    // caller's side acknowledges the last piece (which it delays).
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    take(fd, a);
  }
}

std::string caller_peer_text(const sockaddr_storage& a) {
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(host) + ":" + port;
}

void caller_turn_away(int fd, const std::string& text) {
  platform::Fd call(fd);
  (void)send(call.get(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int caller_take_line(int fd, const std::string& peer, const std::string& source, const CallLimits& limits,
                     const std::string& lead, const char* kind) {
  std::string why;
  std::string refused = refusal(source, now_ms(), limits, why);
  if (!refused.empty()) {
    caller_turn_away(fd, lead + refused);
    log_refusal(source, "%s from %s turned away: %s", kind, peer.c_str(), why.c_str());
    return -1;
  }
  int line = find_free_line();
  if (line < 0) {
    caller_turn_away(fd, lead + FULL_TEXT);
    log_refusal(source, "%s from %s turned away: every caller line is busy", kind, peer.c_str());
    return -1;
  }
  Line& l = lines[line];
  l.fd.reset(fd);
  l.up = true;
  l.port_failed = false;
  l.ending = false;
  l.caller = CallerPort{};
  for (const CallerWay& w : ways)
    if (w.line_taken != nullptr) w.line_taken(static_cast<uint16_t>(line));
  l.caller.peer = peer;
  l.caller.source = source;
  bbs::ring_purge(*tables.ring(line));
  channel_clear_input(static_cast<uint16_t>(line));
  std::memset(&user_record(static_cast<uint16_t>(line)), 0, sizeof(bbs::UserRecord));
  log_line(line, "%s connected from %s", kind, peer.c_str());
  trace_note(l.trace, std::string(kind) + " connected from " + peer);
  return line;
}

namespace {

// "fd:N": a listening socket the kernel was started with (bound by whoever
// started it, e.g. on a port below 1024 the kernel may not bind itself).
int inherited_listener(const std::string& address, const char* what, std::string& error) {
  char* end = nullptr;
  long n = std::strtol(address.c_str() + 3, &end, 10);
  int listening = 0;
  socklen_t size = sizeof listening;
  if (address.size() <= 3 || *end || n < 0 || n > 65535 ||
      getsockopt(static_cast<int>(n), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) {
    error = std::string(what) + " " + address + ": not a listening socket the kernel was started with";
    return -1;
  }
  int fd = static_cast<int>(n);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

int caller_listen(const std::string& address, const char* what, std::string& error) {
  if (address.rfind("fd:", 0) == 0) {
    int fd = inherited_listener(address, what, error);
    if (fd < 0) return -1;
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    log_kernel("%s listening on %s", what, caller_peer_text(a).c_str());
    return fd;
  }
  std::string why;
  platform::Fd fd = platform::listen_tcp(address, true, why);
  if (!fd) {
    error = std::string(what) + " address " + address + ": " + why;
    return -1;
  }
  sockaddr_storage a{};
  socklen_t size = sizeof a;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &size);
  log_kernel("%s listening on %s", what, caller_peer_text(a).c_str());
  return fd.release();
}

bool telnet_listen(const std::string& address, std::string& error) {
  listener.reset(caller_listen(address, "telnet", error));
  return listener.valid();
}

void telnet_close_listener() { loop_close(listener); }

bool caller_waiting_for_terminal_type(uint16_t line) {
  TerminalTypeStep s = lines[line].caller.type_step;
  return s == TerminalTypeStep::asked || s == TerminalTypeStep::sent;
}

void caller_set_charset(uint16_t line, Charset c) {
  CallerPort& p = lines[line].caller;
  if (p.charset == c) return;
  p.charset = c;
  p.encoder = Utf8Encoder{};
  p.encoder.home_after_clear = true;
  p.decoder = Utf8Decoder{};
  trace_note(lines[line].trace, std::string("character set ") + charset_name(c));
}

void caller_line_check_free(uint16_t line) {
  Line& l = lines[line];
  if (l.host || !l.hung_up || !l.tasks.empty()) return;
  l.hung_up = false;
  l.end_tasks_termed = false;
  log_line(line, "line free");
}

void caller_end_call(uint16_t line, const std::string& last_words, const char* why) {
  Line& l = lines[line];
  if (!l.fd.valid() || l.ending) return;
  if (!last_words.empty()) line_output_text(line, last_words);
  l.ending = true;
  l.ending_deadline = now_ms() + LAST_WORDS_MS;
  l.ending_why = why;
}

void caller_poll(std::vector<PollEntry>& entries) {
  if (listener) entries.push_back({listener.get(), POLLIN, [](short) { accept_callers(); }});
  for (const CallerWay& w : ways)
    if (w.poll != nullptr) w.poll(entries);
  for (Line& l : lines) {
    if (l.host || !l.fd.valid()) continue;
    uint16_t line = l.number;
    int fd = l.fd.get();
    l.input_stalled = line_input_stalled(line);
    short events = static_cast<short>((l.ending || l.input_stalled ? 0 : POLLIN) | (l.out.bytes ? POLLOUT : 0));
    entries.push_back({fd, events, [line, fd](short revents) {
                         Line& l = lines[line];
                         if (l.fd.get() != fd) return;
                         if (revents & POLLOUT) line_flush(line);
                         if (l.fd.get() == fd && (revents & (POLLIN | POLLHUP | POLLERR)) && !l.ending)
                           caller_readable(line);
                         else if (l.fd.get() == fd && (revents & (POLLHUP | POLLERR)))
                           l.port_failed = true;
                       }});
  }
}

void caller_timers(int64_t now, int64_t& next) {
  for (const CallerWay& w : ways)
    if (w.timers != nullptr) w.timers(now, next);
  for (Line& l : lines) {
    if (l.host) continue;
    uint16_t line = l.number;
    if (l.fd.valid() && l.port_failed) finish_call(line, "connection lost");
    if (l.fd.valid() && l.ending) {
      if (l.out.bytes == 0 || now >= l.ending_deadline)
        finish_call(line, l.ending_why);
      else
        next = std::min(next, l.ending_deadline);
    }
    if (l.fd.valid() && l.input_stalled) next = std::min(next, now + STALL_CHECK_MS);
    if (l.fd.valid() && keys_held(l.caller.keys)) {
      // The rest of a key did not come: what came of it goes on as it is.
      if (now >= held_keys_due(l.caller.keys))
        caller_keys(line, nullptr, 0);
      else
        next = std::min(next, held_keys_due(l.caller.keys));
    }
    if (l.fd.valid() &&
        (l.caller.type_step == TerminalTypeStep::asked || l.caller.type_step == TerminalTypeStep::sent)) {
      if (now >= l.caller.type_deadline)
        terminal_type_known(line, "", "no answer");
      else
        next = std::min(next, l.caller.type_deadline);
    }
    if (l.hung_up && !l.tasks.empty()) {
      if (now >= l.end_tasks_at) {
        if (!l.end_tasks_termed) log_line(line, "ending the tasks left on the hung-up line");
        for (uint16_t id : l.tasks) signal_task(id, l.end_tasks_termed);
        l.end_tasks_termed = true;
        l.end_tasks_at = now + KILL_GRACE_MS;
      }
      next = std::min(next, l.end_tasks_at);
    }
  }
}

}  // namespace kernel
