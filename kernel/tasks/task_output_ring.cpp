// Tasks' output rings (bbs/shared_tables.h): the kernel lends one to each
// task it starts while one is free, and reads the records the task puts
// there on every pass of its loop and before every call of the task. The
// ring is the task's to write and the kernel trusts none of it: it goes by
// its own count of what it took, and a ring that does not hold whole
// records of the task's own making ends the task as a broken call would.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/tasks/task_parts.h"
#include "kernel/tasks/tasks.h"

namespace kernel {
namespace {

// The tasks holding a ring, looked at on every pass (a map's walk costs
// more than the look); a slot no holder has is free.
std::vector<uint16_t> holders;

void copy_out(const bbs::OutputRing& r, uint64_t at, uint8_t* out, size_t n) {
  bbs::wrap_copy_out(r.data, bbs::OUTPUT_RING_SIZE, at, out, n);
}

}  // namespace

void ring_holder(const Task& t) {
  if (t.output_ring >= 0 && std::find(holders.begin(), holders.end(), t.id) == holders.end()) holders.push_back(t.id);
}

int output_ring_lend() {
  if (!tables.header) return -1;
  std::vector<bool> held(tables.line_count(), false);
  for (uint16_t id : holders)
    if (const Task* t = find_task(id); t && t->output_ring >= 0) held[static_cast<size_t>(t->output_ring)] = true;
  auto free = std::find(held.begin(), held.end(), false);
  if (free == held.end()) return -1;
  int slot = static_cast<int>(free - held.begin());
  new (tables.output_ring(static_cast<uint32_t>(slot))) bbs::OutputRing;
  return slot;
}

void output_ring_return(Task& t) {
  if (t.output_ring < 0) return;
  // Nothing of what it sent stays for the next task lent the slot.
  bbs::OutputRing* r = tables.output_ring(static_cast<uint32_t>(t.output_ring));
  std::memset(r->data, 0, sizeof r->data);
  new (r) bbs::OutputRing;
  t.output_ring = -1;
  holders.erase(std::remove(holders.begin(), holders.end(), t.id), holders.end());
}

void output_rings_reset() { holders.clear(); }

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
    if (line_output_full(line)) {
      t.stalled_line = line;
      line_hold_writer(line);
    }
  }
  if (!broken) return true;
  log_line(t.line, "%s left %s; it is ended", task_label(t).c_str(), broken);
  t.ring_taken = head;
  signal_task(t.id, true);
  task_gone(t, "broken output ring");
  return false;
}

void tasks_read_output_rings() {
  // A task a ring's records end leaves the holders: walk a copy.
  static std::vector<uint16_t> walk;
  walk = holders;
  for (uint16_t id : walk) {
    Task* t = find_task(id);
    if (!t || t->output_ring < 0 || t->gone || t->stalled_line >= 0) continue;
    if (!read_output_ring(*t, false)) forget_if_done(id);
  }
}

bool kernel_going_to_sleep() {
  if (!tables.header) return false;
  tables.kernel_sleeps().store(1, std::memory_order_seq_cst);
  // Paired with the task's store of its ring's head: a record put before
  // the flag was seen is found here.
  for (uint16_t id : holders) {
    const Task* t = find_task(id);
    if (!t || t->output_ring < 0 || t->gone || t->stalled_line >= 0) continue;
    if (tables.output_ring(static_cast<uint32_t>(t->output_ring))->head.load(std::memory_order_seq_cst) !=
        t->ring_taken)
      return false;
  }
  return true;
}

void kernel_awake() {
  if (tables.header) tables.kernel_sleeps().store(0, std::memory_order_relaxed);
}

bool tasks_with_output_rings() { return !holders.empty(); }

}  // namespace kernel
