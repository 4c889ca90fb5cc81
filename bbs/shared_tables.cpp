#include "bbs/shared_tables.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

namespace bbs {
namespace {

// round_up(100, 16) is 115 / 16 * 16 = 112; a multiple stays as it is.
constexpr uint32_t round_up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

bool map_fd(int fd, const TablesHeader& layout, SharedTables& out) {
  size_t size = layout.file_size;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  // Rings are read where their bytes are, never in sequence: without this a
  // reader's first look at a ring reads ahead (zero pages of the still-empty
  // file) and maps them all.
  madvise(p, size, MADV_RANDOM);
  out.base = static_cast<uint8_t*>(p);
  out.size = size;
  out.header = reinterpret_cast<TablesHeader*>(out.base);
  // Copied out of the mapping, so a later write to the shared header cannot move the bounds
  // record_at checks against.
  out.layout = layout;
  return true;
}

template <typename Record>
Record* record_at(const SharedTables& t, FarAddress a, uint32_t table) {
  if (!t.header) return nullptr;
  uint32_t position = a.segment.get_unsigned() * 16u + a.offset.get_unsigned();
  // With a table at 4096 and 2 line records, the end is 4296 and the highest position accepted is
  // 4196.
  uint32_t end = table + t.layout.line_count * sizeof(Record);
  if (position < table || position + sizeof(Record) > end) return nullptr;
  return reinterpret_cast<Record*>(t.base + position);
}

}  // namespace

// Splits a file position as record_at joins it: 4660 becomes segment 291, offset 4.
FarAddress SharedTables::far_address(uint32_t position) {
  FarAddress a{};
  a.segment = static_cast<int>(position / 16);
  a.offset = static_cast<int>(position % 16);
  return a;
}

LineRecord* SharedTables::line_table_at(FarAddress a) const {
  return header ? record_at<LineRecord>(*this, a, layout.line_table) : nullptr;
}

UserRecord* SharedTables::user_table_at(FarAddress a) const {
  return header ? record_at<UserRecord>(*this, a, layout.user_table) : nullptr;
}

bool create_shared_tables(const std::string& path, uint32_t line_count, SharedTables& out) {
  if (line_count == 0 || line_count > MAX_LINES) {
    errno = EINVAL;
    return false;
  }
  TablesHeader h{};
  std::memcpy(h.magic, TABLES_MAGIC, sizeof h.magic);
  h.line_count = line_count;
  h.line_table = TABLES_LINE_TABLE;
  h.user_table = round_up(h.line_table + line_count * sizeof(LineRecord), 16);
  h.rings = round_up(h.user_table + line_count * sizeof(UserRecord), 64);
  h.ring_data = round_up(h.rings + line_count * static_cast<uint32_t>(sizeof(LineRing)), 4096);
  h.ring_size = RING_SIZE;
  h.output_rings = h.ring_data + line_count * RING_SIZE;
  h.output_ring_size = OUTPUT_RING_SIZE;
  h.file_size = h.output_rings + line_count * static_cast<uint32_t>(sizeof(OutputRing));

  platform::Fd fd;
  if (path.empty()) {
    fd.reset(memfd_create("bbskernel-tables", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  } else {
    unlink(path.c_str());
    fd.reset(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  }
  if (!fd) return false;
  bool ok = ftruncate(fd.get(), h.file_size) == 0;
  // No task can cut the file under the kernel's mapping (which would fault
  // in the kernel at the next touch of the cut pages), nor grow it.
  if (ok && path.empty()) ok = fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
  ok = ok && map_fd(fd.get(), h, out);
  if (!ok) {
    int saved = errno;
    fd.close();
    if (!path.empty()) unlink(path.c_str());
    errno = saved;
    return false;
  }
  out.fd = std::move(fd);
  std::memcpy(out.header, &h, sizeof h);
  for (uint32_t i = 0; i < line_count; ++i) new (out.ring(i)) LineRing;
  for (uint32_t i = 0; i < line_count; ++i) new (out.output_ring(i)) OutputRing;
  new (&out.kernel_sleeps()) std::atomic<uint32_t>(0);
  return true;
}

bool restore_tables_header(const SharedTables& t) {
  if (!t.header) return false;
  // Byte by byte through a volatile pointer: a task may be writing it at
  // the same moment, and the compiler must not assume the bytes stay put.
  volatile uint8_t* file = reinterpret_cast<volatile uint8_t*>(t.header);
  const uint8_t* own = reinterpret_cast<const uint8_t*>(&t.layout);
  bool changed = false;
  for (size_t i = 0; i < sizeof(TablesHeader); ++i) {
    if (file[i] != own[i]) {
      file[i] = own[i];
      changed = true;
    }
  }
  return changed;
}

bool map_shared_tables(int fd, SharedTables& out) {
  struct stat st {};
  TablesHeader h{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  if (ok && !(std::memcmp(h.magic, TABLES_MAGIC, sizeof h.magic) == 0 && h.line_count > 0 &&
              h.line_count <= MAX_LINES && h.ring_size == RING_SIZE && h.output_ring_size == OUTPUT_RING_SIZE &&
              static_cast<uint64_t>(st.st_size) >= h.file_size &&
              h.ring_data == round_up(h.rings + h.line_count * static_cast<uint32_t>(sizeof(LineRing)), 4096) &&
              h.output_rings == h.ring_data + h.line_count * RING_SIZE &&
              h.file_size == h.output_rings + h.line_count * sizeof(OutputRing) && h.line_table == TABLES_LINE_TABLE &&
              h.user_table >= h.line_table + h.line_count * sizeof(LineRecord) &&
              h.rings >= h.user_table + h.line_count * sizeof(UserRecord))) {
    ok = false;
    errno = EINVAL;
  }
  return ok && map_fd(fd, h, out);
}

bool map_shared_tables(const std::string& path, SharedTables& out) {
  platform::Fd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return false;
  bool ok = map_shared_tables(fd.get(), out);
  int saved = errno;
  fd.close();
  errno = saved;
  return ok;
}

void unmap_shared_tables(SharedTables& t) {
  if (t.base) munmap(t.base, t.size);
  t = SharedTables{};  // its descriptor closed with it
}

bool ring_give_back(const SharedTables& t, uint32_t line) {
  if (!t.fd || line >= t.line_count()) return false;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t from = static_cast<size_t>(t.ring_data(line) - t.base);
  size_t to = from + RING_SIZE;
  from = (from + page - 1) / page * page;  // whole pages already, where the page is 4 KiB
  to = to / page * page;
  if (to <= from) return true;
  return fallocate(t.fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                   static_cast<off_t>(to - from)) == 0;
}

bool output_put(OutputRing& r, uint16_t line, const uint8_t* bytes, size_t n) {
  uint64_t h = r.head.load(std::memory_order_relaxed);
  uint64_t t = r.tail.load(std::memory_order_acquire);
  uint64_t used = h - t;
  if (n == 0 || used > OUTPUT_RING_SIZE || n + OUTPUT_RECORD_HEADER > OUTPUT_RING_SIZE - used) return false;
  uint8_t header[OUTPUT_RECORD_HEADER];
  uint16_t length = static_cast<uint16_t>(n);
  std::memcpy(header, &line, 2);
  std::memcpy(header + 2, &length, 2);
  wrap_copy_in(r.data, OUTPUT_RING_SIZE, h, header, sizeof header);
  wrap_copy_in(r.data, OUTPUT_RING_SIZE, h + sizeof header, bytes, n);
  // Paired with the kernel's sleep flag: either it sees this record before
  // it sleeps, or the task sees the flag and tells it.
  r.head.store(h + sizeof header + n, std::memory_order_seq_cst);
  return true;
}

size_t ring_put(LineRing& r, uint8_t* data, const uint8_t* bytes, size_t n) {
  uint64_t h = r.head.load(std::memory_order_relaxed);
  size_t room = ring_room(r);
  if (n > room) n = room;
  // Byte by byte: a reader that lost its race may still be reading here.
  for (size_t i = 0; i < n; ++i) ring_byte_set(data, h + i, bytes[i]);
  r.head.store(h + n, std::memory_order_release);
  return n;
}

void ring_bell(LineRing& r) {
  if (ring_bell_count(r)) ring_wake(r);
}

bool ring_bell_count(LineRing& r) {
  r.bell.fetch_add(1, std::memory_order_seq_cst);
  // Paired with the sleeper's count up before it sleeps: either this sees
  // it, or the sleeper's futex sees the bell moved.
  return r.sleepers.load(std::memory_order_seq_cst) != 0;
}

void ring_wake(LineRing& r) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&r.bell), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

int ring_sleep(LineRing* const* rings, const uint32_t* seen, size_t n, int timeout_ms) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  if (n == 0 || n > RING_SLEEP_MAX) return -1;
  static bool unsupported = false;
  if (unsupported) return -1;
  for (size_t i = 0; i < n; ++i) rings[i]->sleepers.fetch_add(1, std::memory_order_seq_cst);
  futex_waitv waiters[RING_SLEEP_MAX];
  for (size_t i = 0; i < n; ++i) {
    // Not private: the kernel and the task map the file in two processes.
    waiters[i] = futex_waitv{seen[i], reinterpret_cast<uintptr_t>(&rings[i]->bell), FUTEX_32, 0};
  }
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    ++until.tv_sec;
  }
  int result = 1;
  for (;;) {
    long rc = syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(n), 0u, &until, CLOCK_MONOTONIC);
    if (rc >= 0 || errno == EAGAIN) break;  // woken, or a bell had moved already
    if (errno == EINTR) continue;
    result = errno == ETIMEDOUT ? 0 : -1;
    if (result < 0) unsupported = true;  // refused here (an old kernel, a filter): not tried again
    break;
  }
  for (size_t i = 0; i < n; ++i) rings[i]->sleepers.fetch_sub(1, std::memory_order_seq_cst);
  return result;
}

}  // namespace bbs
