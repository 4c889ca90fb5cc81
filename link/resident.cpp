#include "link/resident.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbs/init_wait.h"
#include "bbs/kernel_services.h"
#include "link/bridge.h"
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

void serve_request(uint16_t requester) {
  bbs::LineRecord* own = own_record();
  if (fold_upper(own->availability()) == 'I') {
    busy_reply(requester);
    return;
  }
  // A request naming a line the kernel has no record of cannot be bridged
  // nor answered.
  if (line_record(requester) == nullptr) return;
  own->availability() = 'I';
  bbs::set_task_mode(2);
  link_state.caller_line = requester;
  bridge();
  if (link_state.ended) return;
  own->availability() = 'A';
  bbs::set_task_mode(4);
}

}  // namespace

bool read_link_arguments(int argc, const char* const* argv) {
  if (argc < 2) return false;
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
  own->availability() = 'A';
  bbs::line_control(link_state.own_line, 0);
}

void request_loop() {
  while (!link_state.ended) {
    bbs::LineRecord* own = own_record();
    uint16_t channel = own->input_channel.get_unsigned();
    if (!bbs::msg_waiting(channel)) {
      if (own->status.get() != bbs::STATUS_LINK_ACTIVE) {
        reannounce();
      } else {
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
  announce();
  log_message("Pellomire v%s active on line %d.", VERSION, link_state.own_line);
  request_loop();
}

}  // namespace pellomir
