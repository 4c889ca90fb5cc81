/*
 * Runs the link as a single loop that alternates between serving bridge requests and watching the
 * idle host. `run_link` takes the kernel's tables first, since every record lookup depends on
 * them, then announces the link and enters `request_loop`. A request runs to its end inside
 * `serve_request`, so later ones queue on the input channel meanwhile. The availability letter in
 * the own line record is the state shared with the loaders: they mark a chosen link, and the code
 * here moves it on to in use, ending and back to an idle letter.
 */
#include "link/resident.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbs/init_wait.h"
#include "bbs/kernel_services.h"
#include "link/bridge.h"
#include "link/host_watch.h"
#include "link/link_messages.h"
#include "link/link_output.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "records/le.h"

namespace pellomir {
namespace {

// The standard decimal conversion into a 16-bit value.
uint16_t decimal(const char* text) { return static_cast<uint16_t>(std::strtol(text, nullptr, 10)); }

char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void reannounce() {
  log_message("Pellomire error, lost network, re-initializing.");
  announce();
  log_message("Pellomire v%s re-initialized on line %d", VERSION, link_state.own_line);
}

// The letter the link shows while no bridge runs.
char idle_letter() {
  // The cable is tested first: while it is down, `host_silent` makes no difference to the letter.
  if (!cable_up()) return bbs::LINK_CABLE_DOWN;
  return link_state.host_silent ? bbs::LINK_NO_ANSWER : bbs::LINK_FREE;
}

void not_available_reply(uint16_t line) {
  const bbs::LineRecord* record = line_record(line);
  if (record == nullptr) return;
  line_printf(0, line, "%s", NOT_AVAILABLE_TEXT);
  bbs::wake_task(record->task.get_unsigned());
}

// Between requests: the letter follows the cable and the host, what the
// host sends belongs to no caller, and a loader's choice whose request
// never came is let go.
struct IdleWatch {
  uint16_t connections = 0;
  bool requested = false;
  int64_t requested_at = 0;
};
IdleWatch idle;

// Runs once per loop pass while no message waits and the line's status is intact. It needs an
// existing own record, which `run_link` checks before the loop starts.
void watch_host() {
  bbs::LineRecord* own = own_record();
  const uint16_t line = link_state.own_line;
  if (cable_connections() != idle.connections) {
    idle.connections = cable_connections();
    link_state.host_silent = false;  // a new connection: the host started anew
  }
  if (bbs::line_ready(line)) {
    if (link_state.host_silent) {
      // It answers after all (it was stopped, or busy): it is ending the
      // session the last connection byte started.
      link_state.host_silent = false;
      log_message("Pellomire: the host on line %d answers again.", line);
      if (set_availability(bbs::LINK_ENDING)) wait_for_session_end(false);
    }
    // Input arriving between bridges is dropped, or the next caller would see it.
    bbs::line_purge_input(line);
  }
  // Read only now, because a loader may have chosen the link during the wait above.
  char letter = fold_upper(own->availability());
  int64_t now = platform::clock().monotonic_ms();
  if (letter == bbs::LINK_REQUESTED) {
    if (!idle.requested) {
      idle.requested = true;
      // The time is taken when the mark is first seen, not when the loader set it. Seen first at
      // 1000 ms, the choice is let go at the first pass from 6000 ms on.
      idle.requested_at = now;
    } else if (now - idle.requested_at >= REQUEST_LOST_MS) {
      // Written directly, because `set_availability` refuses as long as the letter is
      // LINK_REQUESTED.
      own->availability() = idle_letter();
      idle.requested = false;
    }
    return;
  }
  idle.requested = false;
  char want = idle_letter();
  // LINK_ENDING belongs in this list because the wait above leaves that letter standing. Any
  // letter not listed, LINK_IN_USE included, is left alone.
  if (letter != want && (letter == bbs::LINK_FREE || letter == bbs::LINK_CABLE_DOWN || letter == bbs::LINK_NO_ANSWER ||
                         letter == bbs::LINK_ENDING)) {
    if (set_availability(want) && want != bbs::LINK_FREE)
      log_message(want == bbs::LINK_CABLE_DOWN ? "Pellomire: the cable of line %d is down; not offered."
                                               : "Pellomire: the host on line %d does not answer; not offered.",
                  line);
  }
}

void serve_request(uint16_t requester) {
  bbs::LineRecord* own = own_record();
  idle.requested = false;
  if (fold_upper(own->availability()) == bbs::LINK_IN_USE) {
    busy_reply(requester);
    return;
  }
  // A request naming a line the kernel has no record of cannot be bridged
  // nor answered.
  const bbs::LineRecord* caller = line_record(requester);
  if (caller == nullptr) return;
  // Checked again here, since the cable may have gone down after the loader chose the link.
  if (idle_letter() != bbs::LINK_FREE) {
    not_available_reply(requester);
    // A direct write again: the loader's LINK_REQUESTED is normally still in place and would make
    // `set_availability` refuse.
    own->availability() = idle_letter();
    return;
  }
  own->availability() = bbs::LINK_IN_USE;
  bbs::set_task_mode(2);
  link_state.caller_line = requester;
  link_state.caller_task = caller->task.get_unsigned();
  link_state.connections = cable_connections();
  BridgeEnd end = bridge();
  if (link_state.ended) return;
  // Until the host has finished the session, a request waits for it.
  own->availability() = bbs::LINK_ENDING;
  bbs::set_task_mode(4);
  // Set before `idle_letter` is called below, so that the link shows LINK_NO_ANSWER instead of
  // offering itself again.
  if (end == BridgeEnd::no_answer) link_state.host_silent = true;
  if (end != BridgeEnd::cable_lost && end != BridgeEnd::no_answer) wait_for_session_end(end == BridgeEnd::host_end);
  // A loader may choose the link while it shows LINK_ENDING. Its mark then survives this call, and
  // its request is served on a later pass.
  set_availability(idle_letter());
}

}  // namespace

bool read_link_arguments(int argc, const char* const* argv) {
  if (argc < 2) return false;
  // Handled apart because argv[argc - 2] would be the program name here.
  if (argc == 2) {
    link_state.own_line = decimal(argv[1]);
    link_state.verbose = 0;
    return true;
  }
  link_state.own_line = decimal(argv[argc - 2]);
  link_state.verbose = decimal(argv[argc - 1]);
  return true;
}

bool wait_for_init() {
  if (!bbs::wait_for_init(link_state.message, MESSAGE_BUFFER_SIZE)) return false;
  const auto* init = reinterpret_cast<const bbs::InitMessage*>(link_state.message);
  // Copied out at once: `init` points into the message buffer, which the next message overwrites.
  link_state.user_table = init->user_table;
  link_state.line_table = init->line_table;
  link_state.line_count = init->line_count.get_unsigned();
  return true;
}

void announce() {
  send_header(bbs::CHANNEL_LOG, bbs::MSG_LINK_ACTIVE, link_state.own_line);
  platform::clock().sleep_ms(250);
  advertise();
}

void advertise() {
  bbs::LineRecord* own = own_record();
  std::memset(own->activity, 0, sizeof own->activity);
  own->resident = 1;
  own->status = bbs::STATUS_LINK_ACTIVE;
  std::memcpy(own->activity, ACTIVITY_NAME, std::strlen(ACTIVITY_NAME) + 1);
  // Set without looking at the cable; if that is down, `watch_host` corrects the letter on an idle
  // pass.
  own->availability() = bbs::LINK_FREE;
  bbs::line_control(link_state.own_line, 0);
}

void request_loop() {
  while (!link_state.ended) {
    bbs::LineRecord* own = own_record();
    uint16_t channel = own->input_channel.get_unsigned();
    if (!bbs::msg_waiting(channel)) {
      // A status other than the one `advertise` wrote means the record was reset, so the link
      // enters itself anew.
      if (own->status.get() != bbs::STATUS_LINK_ACTIVE) {
        reannounce();
      } else {
        watch_host();
        bbs::yield_task();
      }
      continue;
    }
    Received m = receive_message(channel);
    if (!m.taken) {
      bbs::yield_task();
      continue;
    }
    switch (m.type) {
      case bbs::MSG_STOP: unload(); break;
      case bbs::MSG_BRIDGE_REQUEST: serve_request(m.line); break;
      default: log_message("Pellomire error, received message type %d.", m.type); break;
    }
  }
}

void run_link() {
  if (!wait_for_init()) return;
  if (own_record() == nullptr) {
    std::fprintf(stderr, "pellomir: the kernel has no record of line %d\n", link_state.own_line);
    return;
  }
  // Starting from the current count keeps the first pass from taking the existing connection for a
  // new one.
  idle = IdleWatch{};
  idle.connections = cable_connections();
  announce();
  log_message("Pellomire v%s active on line %d.", VERSION, link_state.own_line);
  request_loop();
}

}  // namespace pellomir
