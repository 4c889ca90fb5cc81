/*
 * Judges the cable from the link's own line record, drains what the host still sends after a
 * bridge, and changes the availability letter without overwriting a loader's choice. With no own
 * record the cable counts as down, so the drain returns at once.
 */
#include "link/host_watch.h"

#include <cstring>

#include "bbs/kernel_services.h"
#include "link/link_state.h"
#include "platform/clock.h"
#include "records/control_bytes.h"

namespace pellomir {
namespace {

// Takes whatever the line holds, however long.
class Everything final : public bbs::ByteRule {
 public:
  void restart() override {}
  bool ends(uint8_t) override { return false; }
};

}  // namespace

bool cable_up() {
  const bbs::LineRecord* own = own_record();
  return own != nullptr && own->carrier.get() != 0;
}

uint16_t cable_connections() {
  const bbs::LineRecord* own = own_record();
  return own == nullptr ? 0 : own->connections.get_unsigned();
}

void wait_for_session_end(bool end_seen) {
  platform::Clock& clock = platform::clock();
  const int64_t start = clock.monotonic_ms();
  int64_t last_heard = start;
  const uint16_t connections = cable_connections();
  uint8_t bytes[16384];
  for (;;) {
    // The count catches a cable that dropped and came back between two passes, which the carrier
    // alone would not show.
    if (!cable_up() || cable_connections() != connections) return;  // the host is gone
    int64_t now = clock.monotonic_ms();
    if (now - start >= SESSION_END_MS) return;
    Everything rule;
    if (size_t n = bbs::line_take(link_state.own_line, bytes, sizeof bytes, rule)) {
      last_heard = now;
      if (std::memchr(bytes, CTRL_END, n) != nullptr) end_seen = true;
      continue;
    }
    // Each chunk restarts the quiet period, but `start` still caps the whole wait at 10000 ms.
    if (now - last_heard >= (end_seen ? END_QUIET_MS : SESSION_QUIET_MS)) return;
    bbs::yield_task();
  }
}

bool set_availability(char letter) {
  bbs::LineRecord* own = own_record();
  if (own == nullptr) return false;
  bbs::kernel_lock();
  // Test and write share one lock, so no loader can choose the link between them.
  bool set = own->availability() != bbs::LINK_REQUESTED;
  if (set) own->availability() = letter;
  bbs::kernel_unlock();
  return set;
}

}  // namespace pellomir
