// Tasks' output rings (bbs/shared_tables.h): the kernel lends one to each
// task it starts while one is free, and reads the records the task puts
// there on every pass of its loop and before every call of the task. The
// ring is the task's to write and the kernel trusts none of it: it goes by
// its own count of what it took, and a ring that does not hold whole
// records of the task's own making ends the task as a broken call would.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/lines.h"
#include "kernel/log.h"
#include "kernel/task_parts.h"

namespace kernel {
namespace {

std::vector<bool> lent;  // by slot
bool sleeping = false;

// n bytes of the ring from `at`, into out (the ring's data may wrap).
void copy_out(const bbs::OutputRing& r, uint64_t at, uint8_t* out, size_t n) {
  size_t from = static_cast<size_t>(at % bbs::OUTPUT_RING_SIZE);
  size_t first = std::min(n, bbs::OUTPUT_RING_SIZE - from);
  std::memcpy(out, r.data + from, first);
  std::memcpy(out + first, r.data, n - first);
}

}  // namespace

int output_ring_lend() {
  if (!tables.header) return -1;
  lent.resize(tables.line_count(), false);
  auto free = std::find(lent.begin(), lent.end(), false);
  if (free == lent.end()) return -1;
  int slot = static_cast<int>(free - lent.begin());
  lent[static_cast<size_t>(slot)] = true;
  new (tables.output_ring(static_cast<uint32_t>(slot))) bbs::OutputRing;
  return slot;
}

void output_ring_return(Task& t) {
  if (t.output_ring < 0) return;
  bbs::output_ring_give_back(tables, static_cast<uint32_t>(t.output_ring));
  if (static_cast<size_t>(t.output_ring) < lent.size()) lent[static_cast<size_t>(t.output_ring)] = false;
  t.output_ring = -1;
}

void output_rings_reset() { lent.clear(); }

bool read_output_ring(Task& t, bool whole) {
  if (t.output_ring < 0) return true;
  bbs::OutputRing& r = *tables.output_ring(static_cast<uint32_t>(t.output_ring));
  uint64_t head = r.head.load(std::memory_order_acquire);
  uint64_t held = head - t.ring_taken;
  if (held == 0) return true;
  const char* broken = nullptr;
  uint8_t bytes[bbs::OUTPUT_RING_SIZE];
  if (held > bbs::OUTPUT_RING_SIZE) broken = "an output ring that overflowed";
  while (!broken && t.ring_taken < head) {
    if (!whole && t.stalled_line >= 0) break;  // read on once that line drains
    uint8_t header[bbs::OUTPUT_RECORD_HEADER];
    if (head - t.ring_taken < sizeof header) {
      broken = "a cut record in its output ring";
      break;
    }
    copy_out(r, t.ring_taken, header, sizeof header);
    uint16_t line, length;
    std::memcpy(&line, header, 2);
    std::memcpy(&length, header + 2, 2);
    if (length == 0 || length > head - t.ring_taken - sizeof header) {
      broken = "a cut record in its output ring";
      break;
    }
    copy_out(r, t.ring_taken + sizeof header, bytes, length);
    t.ring_taken += sizeof header + length;
    r.tail.store(t.ring_taken, std::memory_order_release);
    if (!valid_line(line)) continue;
    line_output(line, bytes, length);
    if (line_output_full(line)) t.stalled_line = line;
  }
  if (!broken) return true;
  log_line(t.line, "%s left %s; it is ended", task_label(t).c_str(), broken);
  t.ring_taken = head;
  signal_task(t.id, true);
  task_gone(t, "broken output ring");
  return false;
}

void tasks_read_output_rings() {
  std::vector<uint16_t> ended;
  for (auto& [id, t] : tasks) {
    if (t.output_ring < 0 || t.gone || t.stalled_line >= 0) continue;
    if (!read_output_ring(t, false)) ended.push_back(id);
  }
  for (uint16_t id : ended) forget_if_done(id);
}

bool kernel_going_to_sleep() {
  if (!tables.header) return false;
  sleeping = true;
  tables.kernel_sleeps().store(1, std::memory_order_seq_cst);
  // Paired with the task's store of its ring's head: a record put before
  // the flag was seen is found here.
  for (const auto& [id, t] : tasks) {
    if (t.output_ring < 0 || t.gone || t.stalled_line >= 0) continue;
    if (tables.output_ring(static_cast<uint32_t>(t.output_ring))->head.load(std::memory_order_seq_cst) != t.ring_taken)
      return false;
  }
  return true;
}

void kernel_awake() {
  if (!sleeping) return;
  sleeping = false;
  tables.kernel_sleeps().store(0, std::memory_order_relaxed);
}

bool tasks_with_output_rings() {
  return std::any_of(tasks.begin(), tasks.end(), [](const auto& e) { return e.second.output_ring >= 0; });
}

}  // namespace kernel
