// The shared tables: the Line table, the User table and each line's input
// ring, in one file the kernel creates and every task maps. The file is an
// anonymous memory file (sealed: it can neither shrink nor grow) that the
// tasks inherit as a descriptor, so nothing of it is ever left on disk,
// however the kernel ends; for debugging it can be a named file instead
// (mode 0600). The initialisation message's far addresses name the two
// tables: segment * 16 + offset is a byte position in this file.
//
// Input rings: the kernel is the one writer of a line's ring; whoever reads
// the line (a task, or the kernel's own BBS front) takes bytes with a
// compare-and-swap on the tail, so readers never need a kernel call.
//
// Output rings: one a task, lent it by the kernel for its life; the task
// is their one writer, the kernel their one reader. What a task sends to
// its lines goes there as records (line, length, bytes), read by the
// kernel on its next pass; only while the kernel sleeps is it told, with
// one packet on the task's socket. Everything in a ring is older than any
// LINE_SEND the task has on its socket that the kernel has not carried out:
// a task uses its ring only once the kernel has carried out every one it
// sent (`socket_done`), and the kernel reads the ring before every call of
// the task.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bbs/kernel_message.h"
#include "bbs/line_record.h"
#include "bbs/user_record.h"
#include "platform/fd.h"

namespace bbs {

// Lines a kernel can have: the tables are sized by the count it is given.
constexpr uint32_t MAX_LINES = 1000;
// Bytes of one line's input ring: four pages, as much as the kernel reads
// from a port at a time, and what a line in bulk keeps resident.
constexpr uint32_t RING_SIZE = 16384;
constexpr uint32_t TABLES_LINE_TABLE = 0x100;    // file position of the Line table
constexpr uint32_t TABLES_KERNEL_SLEEPS = 0x80;  // file position of the kernel's sleep flag
constexpr char TABLES_MAGIC[8] = {'B', 'B', 'S', 'K', 'T', 'B', 'L', '2'};
// Bytes of a task's output ring: with its counters, 512, eight to a page.
// It carries what a keystroke brings back; longer batches go on the socket.
constexpr uint32_t OUTPUT_RING_SIZE = 512 - 64;
// One record's header: the line and the length of the bytes that follow.
constexpr uint32_t OUTPUT_RECORD_HEADER = 4;

struct TablesHeader {
  char magic[8];
  uint32_t line_count;
  uint32_t line_table;  // file positions
  uint32_t user_table;
  uint32_t rings;      // the rings' counters, 64 bytes a line
  uint32_t ring_data;  // their bytes, RING_SIZE a line, each on pages of its own
  uint32_t ring_size;
  uint32_t output_rings;  // file position; as many as there are lines
  uint32_t output_ring_size;
  uint32_t file_size;
};
static_assert(sizeof(TablesHeader) <= TABLES_KERNEL_SLEEPS);

// A line's ring: its counters. Its bytes lie apart (SharedTables::
// ring_data), on whole pages of their own: a line that takes nothing holds
// no page, and giving a ring's pages back touches no counter.
struct LineRing {
  // Sets the counters only: the data stays as the fresh file has it (zero),
  // so a ring's pages become resident as bytes reach them, not all at once.
  LineRing() : head(0), tail(0), writer_waiting(0), messages(0), bell(0), sleepers(0) {}

  std::atomic<uint64_t> head;  // bytes ever written
  std::atomic<uint64_t> tail;  // bytes ever taken
  // Set by the kernel when it stopped reading the line's port for want of
  // room; the reader that takes the ring below half full clears it and
  // tells the kernel (kernel_wire.h, OP_RING_ROOM).
  std::atomic<uint32_t> writer_waiting;
  // Messages waiting on the line's input channel, kept by the kernel as
  // it queues and hands them out: a task asks this, not the kernel.
  std::atomic<uint32_t> messages;
  // The line's doorbell (a futex word): the kernel counts it up after
  // every change a task sleeping on the line waits for (bytes in the ring,
  // a message on its input channel, a wake-up of a task of the line), and
  // wakes the sleepers only when `sleepers` says there are any.
  std::atomic<uint32_t> bell;
  std::atomic<uint32_t> sleepers;
  uint8_t pad[32];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(LineRing) == 64);
static_assert(RING_SIZE % 4096 == 0);

struct OutputRing {
  OutputRing() : head(0), tail(0), socket_done(0) {}

  std::atomic<uint64_t> head;  // bytes ever written (the task)
  // Bytes ever taken: the kernel's own count is what it goes by, this copy
  // is for the task.
  std::atomic<uint64_t> tail;
  // LINE_SENDs of the task the kernel has carried out.
  std::atomic<uint32_t> socket_done;
  uint8_t pad[44];
  uint8_t data[OUTPUT_RING_SIZE];
};
static_assert(sizeof(OutputRing) == 512);

// One mapping of the file.
struct SharedTables {
  uint8_t* base = nullptr;
  size_t size = 0;
  TablesHeader* header = nullptr;
  // The layout as it was made or checked when mapped: every place is found
  // through this copy, never through the header in the file, which every
  // task can write.
  TablesHeader layout{};
  platform::Fd fd;  // the creator's descriptor of the file (close-on-exec), handed to tasks

  uint32_t line_count() const { return header ? layout.line_count : 0; }
  LineRecord* lines() const { return reinterpret_cast<LineRecord*>(base + layout.line_table); }
  UserRecord* users() const { return reinterpret_cast<UserRecord*>(base + layout.user_table); }
  LineRing* ring(uint32_t line) const { return reinterpret_cast<LineRing*>(base + layout.rings) + line; }
  uint8_t* ring_data(uint32_t line) const { return base + layout.ring_data + static_cast<size_t>(line) * RING_SIZE; }
  OutputRing* output_ring(uint32_t slot) const {
    return reinterpret_cast<OutputRing*>(base + layout.output_rings) + slot;
  }
  // Set by the kernel while it may be asleep in its wait: a task that put
  // output in its ring then tells it (OP_OUTPUT).
  std::atomic<uint32_t>& kernel_sleeps() const {
    return *reinterpret_cast<std::atomic<uint32_t>*>(base + TABLES_KERNEL_SLEEPS);
  }
  FarAddress line_table_address() const { return far_address(layout.line_table); }
  FarAddress user_table_address() const { return far_address(layout.user_table); }
  // The record of the table that the address falls on, or null.
  LineRecord* line_table_at(FarAddress a) const;
  UserRecord* user_table_at(FarAddress a) const;

  static FarAddress far_address(uint32_t position);
};

// Create the file for this many lines and map it, keeping its descriptor in
// out.fd. An empty path makes an anonymous memory file; otherwise the file
// is made at path (mode 0600, replacing any old file of that name). False
// with errno set on failure.
bool create_shared_tables(const std::string& path, uint32_t line_count, SharedTables& out);
// Map the file open on fd (the descriptor stays the caller's), or the file
// at path. False when it cannot be opened or is no tables file.
bool map_shared_tables(int fd, SharedTables& out);
bool map_shared_tables(const std::string& path, SharedTables& out);
// Unmaps, and closes the creator's descriptor.
void unmap_shared_tables(SharedTables& t);

// Creator side: puts the header in the file back as `layout` has it when
// something else wrote over it (every task can write the file, and a task
// that maps a broken header cannot start). True when it had to.
bool restore_tables_header(const SharedTables& t);

// Gives the memory of a ring's bytes back (the whole pages of its data):
// they read as zero until bytes reach them again. Only for the creator,
// and only while the ring is empty: readers take bytes with a
// compare-and-swap on the tail, so one that copied bytes as they went
// finds the tail moved and copies again. False when the file refuses.
bool ring_give_back(const SharedTables& t, uint32_t line);

// Task side: appends one record if all of it fits, else false (and
// nothing is written).
bool output_put(OutputRing& r, uint16_t line, const uint8_t* bytes, size_t n);

// n bytes into and out of a ring's bytes of `size` at position `at` (a
// count of bytes ever written), across the end back to the start; n is at
// most `size`.
inline void wrap_copy_in(uint8_t* ring, size_t size, uint64_t at, const uint8_t* from, size_t n) {
  size_t i = static_cast<size_t>(at % size);
  size_t first = n < size - i ? n : size - i;
  std::memcpy(ring + i, from, first);
  std::memcpy(ring, from + first, n - first);
}
inline void wrap_copy_out(const uint8_t* ring, size_t size, uint64_t at, uint8_t* to, size_t n) {
  size_t i = static_cast<size_t>(at % size);
  size_t first = n < size - i ? n : size - i;
  std::memcpy(to, ring + i, first);
  std::memcpy(to + first, ring, n - first);
}

// One byte of an input ring's bytes, at a count of bytes ever written.
// Readers copy bytes before they claim them: one that then loses the
// compare-and-swap on the tail may have read a byte the kernel was writing
// anew at the time, and throws its copy away. The read and the write meet
// all the same, so both sides go through relaxed atomic accesses (plain
// loads and stores on this machine, no fence).
inline uint8_t ring_byte(const uint8_t* data, uint64_t at) {
  return __atomic_load_n(data + at % RING_SIZE, __ATOMIC_RELAXED);
}
inline void ring_byte_set(uint8_t* data, uint64_t at, uint8_t byte) {
  __atomic_store_n(data + at % RING_SIZE, byte, __ATOMIC_RELAXED);
}

// Ring operations.
inline uint64_t ring_count(const LineRing& r) {
  uint64_t t = r.tail.load(std::memory_order_acquire);  // first: the tail never passes the head
  uint64_t h = r.head.load(std::memory_order_acquire);
  return h - t;
}
// `data` is the ring's bytes (SharedTables::ring_data of its line).
inline bool ring_take(LineRing& r, const uint8_t* data, uint8_t& byte) {
  uint64_t t = r.tail.load(std::memory_order_acquire);
  for (;;) {
    uint64_t h = r.head.load(std::memory_order_acquire);
    if (t >= h) return false;
    uint8_t b = ring_byte(data, t);
    if (r.tail.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) {
      byte = b;
      return true;
    }
  }
}
// Takes at most `max` bytes in one step, up to and including the first
// byte `ends` is true for (`restart` runs before each try: a try that lost
// the race to another reader is made again from the new tail).
template <typename Restart, typename Ends>
size_t ring_take_run(LineRing& r, const uint8_t* data, uint8_t* out, size_t max, Restart&& restart, Ends&& ends) {
  uint64_t t = r.tail.load(std::memory_order_acquire);
  for (;;) {
    uint64_t h = r.head.load(std::memory_order_acquire);
    restart();
    size_t n = 0;
    while (n < max && t + n < h) {
      uint8_t b = ring_byte(data, t + n);
      out[n++] = b;
      if (ends(b)) break;
    }
    if (n == 0) return 0;
    if (r.tail.compare_exchange_weak(t, t + n, std::memory_order_acq_rel)) return n;
  }
}
inline void ring_purge(LineRing& r) {
  uint64_t t = r.tail.load(std::memory_order_acquire);
  for (;;) {
    uint64_t h = r.head.load(std::memory_order_acquire);
    if (t >= h || r.tail.compare_exchange_weak(t, h, std::memory_order_acq_rel)) return;
  }
}
// After a reader took bytes: whether it must tell the kernel that the ring
// has room again (true once per stall).
inline bool ring_room_wanted(LineRing& r) {
  return r.writer_waiting.load(std::memory_order_relaxed) && ring_count(r) <= RING_SIZE / 2 &&
         r.writer_waiting.exchange(0) != 0;
}
// The doorbell. A reader reads ring_bell_seen before it looks at what it
// waits for, and sleeps with that value: a ring between the look and the
// sleep ends the sleep at once.
inline uint32_t ring_bell_seen(const LineRing& r) { return r.bell.load(std::memory_order_seq_cst); }
// Kernel side: counts the bell up and wakes whoever sleeps on it (one
// system call, only when someone sleeps).
void ring_bell(LineRing& r);
// The same in two steps: counts the bell up and says whether anyone
// sleeps on it; then wakes them.
bool ring_bell_count(LineRing& r);
void ring_wake(LineRing& r);
// Reader side: sleeps until one of the n rings' bells moves off the value
// seen (or already has), or timeout_ms passes. 1 woken (or moved
// already), 0 the time passed, -1 this system cannot sleep so (at most
// RING_SLEEP_MAX rings; the caller waits another way).
constexpr size_t RING_SLEEP_MAX = 128;  // what one futex_waitv takes
int ring_sleep(LineRing* const* rings, const uint32_t* seen, size_t n, int timeout_ms);

// Writer side (the kernel only): room left, and append that much at most.
// Readers move the tail, and any task can write it: a tail that is not
// between the head and a ring's size behind it leaves no room.
inline size_t ring_room(const LineRing& r) {
  uint64_t used = ring_count(r);
  return used >= RING_SIZE ? 0 : RING_SIZE - static_cast<size_t>(used);
}
size_t ring_put(LineRing& r, uint8_t* data, const uint8_t* bytes, size_t n);

}  // namespace bbs
