#include "kernel/callers/rlogin.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kernel/callers/caller_port.h"
#include "kernel/base/clock.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/callers/penalties.h"
#include "kernel/base/settings.h"
#include "kernel/callers/sources.h"
#include "platform/fd.h"

namespace kernel {
namespace {

// Who logs an accepted rlogin caller in.
void (*login)(uint16_t line, const RloginCaller& who) = nullptr;

platform::Fd listener;

// The answer to a handshake that was read: what follows it is data. A
// client shows text only after it, so every refusal of a call whose
// address was seen comes after it too.
const std::string ANSWER(1, '\0');
// What comes before the text when no handshake could be read.
const std::string HANDSHAKE_ERROR(1, '\x01');

constexpr const char* NOT_ALLOWED = "\r\nThis door server takes no rlogin calls from your address.\r\n";
constexpr const char* WRONG_SECRET = "\r\nThe door server refused the call: wrong secret.\r\n";
constexpr const char* NOT_A_HANDSHAKE = "The door server refused the call: that was no rlogin handshake.\r\n";

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// Sends the lead byte, then the call's last words, and ends it.
void refuse(uint16_t line, const std::string& lead, const std::string& text, const char* why) {
  line_queue_raw(line, lead);
  caller_end_call(line, text, why);
}

void take_rlogin(int fd, const sockaddr_storage& a) {
  std::string peer = caller_peer_text(a);
  // Closed before a byte is read.
  if (!rlogin_address_allowed(settings.rlogin_peers, a)) {
    caller_turn_away(fd, ANSWER + NOT_ALLOWED);
    log_refusal(source_of(a), "rlogin caller from %s turned away: not an allowed peer", peer.c_str());
    return;
  }
  // A peer BBS's callers share its address: they are held to the peers'
  // own limits, not to --per-address, nor to the lines kept for callers
  // from new addresses.
  CallLimits limits{.per_address = rlogin_callers_at(settings.rlogin_peers, a), .keep_share = false};
  int line = caller_take_line(fd, peer, source_of(a), limits, ANSWER, "rlogin caller");
  if (line < 0) return;
  RloginCall& r = rlogin_call(line);
  r.active = true;
  r.address = a;
  r.handshake_deadline = now_ms() + settings.rlogin_seconds * 1000LL;
}

void accept_rlogin() { caller_accept_all(listener.get(), "rlogin", take_rlogin); }

// The three strings are in: who the peer is, who the caller is, and the
// caller's terminal.
void handshake_done(uint16_t line) {
  Line& l = lines[line];
  RloginCall& r = rlogin_call(l.number);
  RloginHandshake& h = r.handshake;
  const RloginPeer* peer = rlogin_peer_for(settings.rlogin_peers, r.address, h.client_user);
  wipe(h.client_user);  // it may be the peer's secret
  if (!peer) {
    int failures = penalties.failure(l.caller.source, now_ms());
    log_line(line, "rlogin: wrong secret for peer %s from %s (%d failure%s counted for that address)",
             rlogin_tags_at(settings.rlogin_peers, r.address).c_str(), l.caller.source.c_str(), failures,
             failures == 1 ? "" : "s");
    refuse(line, ANSWER, WRONG_SECRET, "wrong rlogin secret");
    return;
  }
  if (peer->callers > 0) {
    int on = 0;
    for (const Line& other : lines)
      if (other.number != line && other.fd.valid() && rlogin_call(other.number).active &&
          rlogin_call(other.number).peer_tag == peer->tag)
        ++on;
    if (on >= peer->callers) {
      log_refusal(l.caller.source, "rlogin: peer %s has %d callers on already (callers=%d); the call is turned away",
                  peer->tag.c_str(), on, peer->callers);
      refuse(line, ANSWER, "\r\nThe door server refused the call: too many callers from your BBS at once.\r\n",
             "callers of the peer at once");
      return;
    }
  }
  r.peer_tag = peer->tag;
  const char* why = nullptr;
  std::string name = rlogin_caller_name(h.server_user, sizeof(bbs::UserRecord::name) - 1, why);
  if (name.empty()) {
    log_line(line, "rlogin: peer %s sent a name that %s: \"%s\"", peer->tag.c_str(), why,
             printable_text(reinterpret_cast<const uint8_t*>(h.server_user.data()), h.server_user.size()).c_str());
    refuse(line, ANSWER, std::string("\r\nThe door server refused the call: the name ") + why + ".\r\n",
           "name refused");
    return;
  }
  // A game asked for by name leaves the terminal to the peer's setting.
  std::string door;
  std::string_view terminal = rlogin_terminal_name(h.terminal);
  if (rlogin_door_request(h.terminal, door)) terminal = peer->terminal;
  std::string shown = printable_text(reinterpret_cast<const uint8_t*>(h.terminal.data()), h.terminal.size());
  Charset charset = rlogin_charset(terminal, settings.charset);
  bool ansi = ansi_terminal(terminal);
  std::string in_doors = door_name(*peer, name);
  log_line(line, "rlogin: %s of peer %s, terminal \"%s\" (%s, %s), in the doors %s%s%s", name.c_str(),
           peer->tag.c_str(), shown.c_str(), charset_name(charset), ansi ? "ANSI" : "no ANSI", in_doors.c_str(),
           door.empty() ? "" : ", straight to game ", door.c_str());
  trace_note(l.trace, "rlogin handshake: " + name + " of peer " + peer->tag + ", terminal " + shown);
  line_queue_raw(line, ANSWER);
  caller_set_charset(line, charset);
  RloginCaller who;
  who.tag = peer->tag;
  who.name = name;
  who.door_name = in_doors;
  who.door = door;
  who.minutes = peer->minutes >= 0 ? peer->minutes : settings.minutes;
  who.ansi = ansi;
  if (login) {
    login(line, who);
  } else {
    caller_end_call(line, "", "no one to log the rlogin caller in");
  }
}

}  // namespace

namespace {
std::vector<RloginCall> calls;
}  // namespace

RloginCall& rlogin_call(uint16_t line) {
  if (line >= calls.size()) calls.resize(std::max<size_t>(lines.size(), line + size_t{1}));
  return calls[line];
}

void rlogin_calls_reset() { calls.assign(lines.size(), RloginCall{}); }

void rlogin_set_login(void (*log_in)(uint16_t line, const RloginCaller& who)) { login = log_in; }

bool rlogin_listen(const std::string& address, std::string& error) {
  listener.reset(caller_listen(address, "rlogin", error));
  if (!listener) return false;
  if (settings.rlogin_peers.empty())
    log_kernel("rlogin: no peer is allowed (--rlogin-peer), so every rlogin call is turned away");
  for (const RloginPeer& p : settings.rlogin_peers) log_kernel("rlogin peer %s", rlogin_peer_text(p).c_str());
  return true;
}

void rlogin_close_listener() { loop_close(listener); }

void rlogin_poll(std::vector<PollEntry>& entries) {
  if (listener) entries.push_back({listener.get(), POLLIN, [](short) { accept_rlogin(); }});
}

bool rlogin_awaiting_handshake(uint16_t line) {
  const RloginCall& r = rlogin_call(line);
  return r.active && r.handshake.step != RloginHandshake::Step::done;
}

void rlogin_timers(int64_t now, int64_t& next) {
  for (Line& l : lines) {
    if (l.host || !l.fd.valid() || l.ending || !rlogin_awaiting_handshake(l.number)) continue;
    if (now >= rlogin_call(l.number).handshake_deadline) {
      log_line(l.number, "no rlogin handshake from %s in %d seconds", l.caller.peer.c_str(), settings.rlogin_seconds);
      caller_end_call(l.number, "", "no rlogin handshake");
    } else {
      next = std::min(next, rlogin_call(l.number).handshake_deadline);
    }
  }
}

void rlogin_input(uint16_t line, const uint8_t* bytes, size_t n) {
  Line& l = lines[line];
  RloginCall& r = rlogin_call(l.number);
  if (l.ending) return;
  if (r.handshake.step != RloginHandshake::Step::done) {
    size_t used = read_rlogin_handshake(r.handshake, bytes, n);
    if (r.handshake.step == RloginHandshake::Step::failed) {
      wipe(r.handshake.client_user);
      log_line(line, "rlogin handshake from %s refused: %s", l.caller.peer.c_str(), r.handshake.failure);
      refuse(line, HANDSHAKE_ERROR, NOT_A_HANDSHAKE, "not an rlogin handshake");
      return;
    }
    if (r.handshake.step != RloginHandshake::Step::done) return;
    handshake_done(line);
    bytes += used;
    n -= used;
    if (l.ending || !l.fd.valid()) return;
  }
  if (n == 0) return;
  // Window-size reports out, then the caller's character set, then the
  // keys and line ends, as for a telnet caller.
  std::string data(n + 3, '\0');
  size_t m = filter_window_size(r.window, bytes, n, reinterpret_cast<uint8_t*>(data.data()));
  if (l.caller.charset == Charset::utf8) {
    std::string decoded(m + 1, '\0');
    m = decode_utf8(l.caller.decoder, reinterpret_cast<const uint8_t*>(data.data()), m,
                    reinterpret_cast<uint8_t*>(decoded.data()));
    data.swap(decoded);
  }
  caller_keys(line, reinterpret_cast<const uint8_t*>(data.data()), m);
}

CallerWay rlogin_way() {
  CallerWay way;
  way.owns = [](uint16_t line) { return rlogin_call(line).active; };
  way.input = rlogin_input;
  way.closed_early = [](uint16_t line) {
    return rlogin_awaiting_handshake(line) ? "the rlogin handshake was cut off" : nullptr;
  };
  way.line_taken = [](uint16_t line) { rlogin_call(line) = RloginCall{}; };
  way.poll = rlogin_poll;
  way.timers = rlogin_timers;
  // as much as three bytes of a window-size report
  way.held_bytes = 3;
  return way;
}

}  // namespace kernel
