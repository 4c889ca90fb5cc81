#include "link/bridge.h"

#include <cstring>

#include "bbs/kernel_services.h"
#include "link/host_watch.h"
#include "link/link_messages.h"
#include "link/link_output.h"
#include "link/link_state.h"
#include "link/user_block.h"
#include "platform/clock.h"
#include "records/control_bytes.h"

namespace pellomir {
namespace {

constexpr uint8_t FORM_FEED = 0x0C;
constexpr uint8_t TILDE = '~';

uint8_t fold_upper(uint8_t b) { return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 'a' + 'A') : b; }

void start_bridge(bbs::LineRecord& caller) {
  const uint16_t own = link_state.own_line;
  const uint16_t line = link_state.caller_line;
  link_state.tilde_count = 1;
  send_header(caller.output_channel.get_unsigned(), bbs::MSG_STOP, line);
  static_assert(sizeof caller.activity == 10);
  std::memcpy(caller.activity, CALLER_ACTIVITY, sizeof caller.activity);
  // Whatever the host sent since the last bridge ended belongs to no one:
  // the tail of a session whose caller hung up, an information request or
  // an end byte sent into a dropped line. None of it may reach this caller
  // or end this bridge; the kernel drops what the cable still holds too.
  bbs::line_purge_input(own);
  bbs::line_control(own, 1);
  log_message("Pellomire activated on line %d by line %d.", own, line);
  line_printf(1, line, "\r\nPlease wait while the pellomire activates the network.");
  line_printf(1, line, "\r\nIf no connection is made within 10 seconds hit the ~ key 3 times.");
  bbs::line_send(own, CTRL_CONNECT);
}

void log_abort() {
  char name[sizeof(bbs::UserRecord::name) + 1] = "";
  if (const bbs::UserRecord* user = caller_user_record()) {
    size_t n = strnlen(user->name, sizeof user->name);
    std::memcpy(name, user->name, n);
    name[n] = '\0';
  }
  log_message("%s aborted the pellomire on line %d.", name, link_state.caller_line);
}

enum class Pass { idle, event, done };

// How the bridge that just returned Pass::done ended.
BridgeEnd ended_by = BridgeEnd::link_side;

Pass end_bridge(BridgeEnd how) {
  ended_by = how;
  if (how != BridgeEnd::unloaded) deactivate();
  return Pass::done;
}

// One byte from the caller: "~" is counted and dropped, the third in a row
// ends the bridge. The reply byte is the link's alone to send: from the
// caller it would let a typed block pass for the link's, so it is dropped
// too; like any other byte that is not "~" it starts the count again. Any
// other byte goes to the host.
template <typename Count>
bool caller_ends(uint8_t b, Count& tilde_count) {
  if (fold_upper(b) == TILDE) return ++tilde_count > 3;
  tilde_count = 1;
  return false;
}

// The caller's bytes are taken up to the tilde that ends the bridge: what
// follows it stays in the line for whoever has the caller next.
class CallerRun final : public bbs::ByteRule {
 public:
  void restart() override { count_ = link_state.tilde_count; }
  bool ends(uint8_t b) override { return caller_ends(b, count_); }

 private:
  decltype(link_state.tilde_count) count_ = 1;
};

// The host's bytes are taken up to the end byte (after it the line is
// purged) or the information request (after it the caller's line is
// looked at again before the next host byte, as between any two events).
class HostRun final : public bbs::ByteRule {
 public:
  void restart() override {}
  bool ends(uint8_t b) override { return b == CTRL_END || b == CTRL_INFO_REQUEST; }
};

constexpr size_t RUN = 16384;  // bytes taken from a line at a time

// What the caller's line holds, byte by byte in order; the bytes for the
// host go as one run.
Pass caller_bytes(const uint8_t* bytes, size_t n) {
  const uint16_t own = link_state.own_line;
  uint8_t out[RUN];
  size_t k = 0;
  Pass p = Pass::event;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (caller_ends(b, link_state.tilde_count)) {
      p = Pass::done;
      break;
    }
    if (fold_upper(b) != TILDE && b != CTRL_INFO_REPLY) out[k++] = b;
  }
  bbs::line_send_block(own, out, k);
  if (p == Pass::done) {
    log_abort();
    return end_bridge(BridgeEnd::link_side);
  }
  return p;
}

// What the host's line holds, byte by byte in order: form feed, the
// information request and the end are acted on, runs of any other bytes
// go to the caller.
Pass host_bytes(const uint8_t* bytes, size_t n, const bbs::LineRecord& caller) {
  const uint16_t line = link_state.caller_line;
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = fold_upper(bytes[i]);
    if (b != FORM_FEED && b != CTRL_INFO_REQUEST && b != CTRL_END) continue;
    bbs::line_send_block(line, bytes + from, i - from);
    from = i + 1;
    switch (b) {
      case FORM_FEED:
        if (caller.graphics.get() != 0) {
          line_printf(1, line, "\x1b[2J");
        } else {
          bbs::line_send(line, FORM_FEED);
        }
        break;
      case CTRL_INFO_REQUEST:
        bbs::line_send(link_state.own_line, CTRL_INFO_REPLY);
        send_user_block();
        break;
      default:  // the end
        return end_bridge(BridgeEnd::host_end);
    }
  }
  bbs::line_send_block(line, bytes + from, n - from);
  return Pass::event;
}

Pass own_message(uint16_t channel) {
  Received m = receive_message(channel);
  if (!m.taken) return Pass::idle;
  if (m.type == bbs::MSG_STOP) {
    unload();
    return end_bridge(BridgeEnd::unloaded);
  }
  if (m.type == bbs::MSG_BRIDGE_REQUEST) {
    busy_reply(m.line);
  } else {
    log_message("Pellomire error, received message type %d in game loop.", m.type);
  }
  return Pass::event;
}

Pass caller_message(uint16_t channel) {
  Received m = receive_message(channel);
  if (!m.taken) return Pass::idle;
  if (m.type == bbs::MSG_STOP) return end_bridge(BridgeEnd::link_side);
  log_message("Pellomire error, received message type %d from user.", m.type);
  return Pass::event;
}

// Whether the host has sent anything since the connection byte, and when
// that byte went.
struct Answer {
  bool heard = false;
  int64_t asked_at = 0;
};

// On a pass with nothing to move: a cable that went (or came back anew)
// or a host that never answered ends the bridge, with a line to the caller.
Pass host_gone(const Answer& answer) {
  const uint16_t own = link_state.own_line;
  const uint16_t line = link_state.caller_line;
  if (!cable_up() || cable_connections() != link_state.connections) {
    log_message("Pellomire error, lost the cable to the host on line %d.", own);
    line_printf(1, line, "%s", CABLE_LOST_TEXT);
    return end_bridge(BridgeEnd::cable_lost);
  }
  if (!answer.heard && platform::clock().monotonic_ms() - answer.asked_at >= ANSWER_MS) {
    log_message("Pellomire error, the host on line %d does not answer.", own);
    line_printf(1, line, "%s", NO_ANSWER_TEXT);
    return end_bridge(BridgeEnd::no_answer);
  }
  return Pass::idle;
}

// One pass: the first source with something to do, in order; from a line
// everything it holds (up to a byte that ends the run) is moved at once.
Pass bridge_pass(const bbs::LineRecord& own_rec, const bbs::LineRecord& caller, Answer& answer) {
  const uint16_t own = link_state.own_line;
  const uint16_t line = link_state.caller_line;
  uint8_t bytes[RUN];
  if (bbs::line_ready(line)) {
    CallerRun rule;
    if (size_t n = bbs::line_take(line, bytes, sizeof bytes, rule)) return caller_bytes(bytes, n);
  }
  if (bbs::line_ready(own)) {
    HostRun rule;
    if (size_t n = bbs::line_take(own, bytes, sizeof bytes, rule)) {
      answer.heard = true;
      return host_bytes(bytes, n, caller);
    }
  }
  uint16_t own_channel = own_rec.input_channel.get_unsigned();
  if (bbs::msg_waiting(own_channel)) return own_message(own_channel);
  uint16_t caller_channel = caller.input_channel.get_unsigned();
  if (bbs::msg_waiting(caller_channel)) return caller_message(caller_channel);
  return host_gone(answer);
}

}  // namespace

BridgeEnd bridge() {
  bbs::LineRecord* caller = line_record(link_state.caller_line);
  bbs::LineRecord* own = own_record();
  if (caller == nullptr || own == nullptr) return BridgeEnd::link_side;
  start_bridge(*caller);
  Answer answer;
  answer.asked_at = platform::clock().monotonic_ms();
  for (;;) {
    Pass p = bridge_pass(*own, *caller, answer);
    if (p == Pass::done) return ended_by;
    if (p == Pass::idle) bbs::yield_task();
  }
}

void deactivate() {
  log_message("Pellomire deactivated on line %d.", link_state.caller_line);
  const uint16_t own = link_state.own_line;
  bbs::line_purge_input(own);
  bbs::line_purge_output(own);
  bbs::line_control(own, 0);
  bbs::wake_task(link_state.caller_task);
}

}  // namespace pellomir
