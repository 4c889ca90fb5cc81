// The shared tables file: far addresses, the owner-only mode of a named
// file, the sealed memory file, and the input rings' order, wrap and purge.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "bbs/day_number.h"
#include "bbs/shared_tables.h"
#include "tests/kernel/running_kernel.h"

namespace {

class SharedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = kernel_test::make_temp_dir();
    ASSERT_TRUE(bbs::create_shared_tables(dir + "/t", 4, kernel_side));
    ASSERT_TRUE(bbs::map_shared_tables(dir + "/t", task_side));
  }
  void TearDown() override {
    bbs::unmap_shared_tables(kernel_side);
    bbs::unmap_shared_tables(task_side);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  bbs::SharedTables kernel_side, task_side;
};

TEST_F(SharedTables, FarAddressesNameTheTablesInTheFile) {
  struct stat st {};
  ASSERT_EQ(stat((dir + "/t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bbs::FarAddress lines = kernel_side.line_table_address();
  EXPECT_EQ(lines.segment.get_unsigned() * 16u + lines.offset.get_unsigned(), bbs::TABLES_LINE_TABLE);
  bbs::LineRecord* l = task_side.line_table_at(lines);
  ASSERT_NE(l, nullptr);
  kernel_side.lines()[3].minutes_left = 77;
  EXPECT_EQ(l[3].minutes_left.get(), 77);  // one file, two mappings
  bbs::UserRecord* u = task_side.user_table_at(kernel_side.user_table_address());
  ASSERT_NE(u, nullptr);
  std::memcpy(kernel_side.users()[2].name, "SYSOP", 6);
  EXPECT_STREQ(u[2].name, "SYSOP");
  // Addresses off the tables name nothing.
  bbs::FarAddress a = lines;
  a.offset = a.offset.get_unsigned() + 4 * sizeof(bbs::LineRecord);
  EXPECT_EQ(task_side.line_table_at(a), nullptr);
  EXPECT_EQ(task_side.user_table_at(lines), nullptr);
  EXPECT_EQ(task_side.line_table_at(bbs::FarAddress{}), nullptr);
}

TEST_F(SharedTables, RingKeepsOrderAcrossTheWrapAndPurges) {
  bbs::LineRing& writer = *kernel_side.ring(1);
  bbs::LineRing& reader = *task_side.ring(1);
  std::vector<uint8_t> chunk(bbs::RING_SIZE - 10);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(bbs::ring_put(writer, kernel_side.ring_data(1), chunk.data(), chunk.size()), chunk.size());
  uint8_t b = 0;
  for (size_t i = 0; i < chunk.size() - 5; ++i) ASSERT_TRUE(bbs::ring_take(reader, task_side.ring_data(1), b));
  // Past the end of the buffer and back to its start.
  const uint8_t more[] = {'w', 'r', 'a', 'p', '!', '!', '!', '!', '!', '!', '!', '!', '!', '!', '!'};
  ASSERT_EQ(bbs::ring_put(writer, kernel_side.ring_data(1), more, sizeof more), sizeof more);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(bbs::ring_take(reader, task_side.ring_data(1), b));
  std::string got;
  while (bbs::ring_take(reader, task_side.ring_data(1), b)) got += static_cast<char>(b);
  EXPECT_EQ(got, "wrap!!!!!!!!!!!");
  // A full ring takes no more than its room.
  std::vector<uint8_t> big(bbs::RING_SIZE + 100, 'x');
  EXPECT_EQ(bbs::ring_put(writer, kernel_side.ring_data(1), big.data(), big.size()), bbs::RING_SIZE);
  EXPECT_EQ(bbs::ring_room(writer), 0u);
  bbs::ring_purge(reader);
  EXPECT_EQ(bbs::ring_count(writer), 0u);
  EXPECT_FALSE(bbs::ring_take(reader, task_side.ring_data(1), b));
  EXPECT_EQ(bbs::ring_count(*kernel_side.ring(0)), 0u);  // the other lines untouched
}

// Readers move the tail and any task can write it: a tail ahead of the
// head, or more than a ring's size behind it, leaves no room, and the
// kernel's write goes nowhere, not into the next ring.
TEST_F(SharedTables, AForgedTailLeavesNoRoom) {
  bbs::LineRing& writer = *kernel_side.ring(1);
  std::vector<uint8_t> big(3 * bbs::RING_SIZE, 'x');
  for (uint64_t tail : {uint64_t{100}, uint64_t{0}}) {
    writer.head.store(tail == 0 ? bbs::RING_SIZE + 1 : 0);
    task_side.ring(1)->tail.store(tail);
    EXPECT_EQ(bbs::ring_room(writer), 0u) << "tail " << tail;
    EXPECT_EQ(bbs::ring_put(writer, kernel_side.ring_data(1), big.data(), big.size()), 0u) << "tail " << tail;
  }
  const uint8_t* next = kernel_side.ring_data(2);
  EXPECT_EQ(std::count(next, next + bbs::RING_SIZE, 0), static_cast<long>(bbs::RING_SIZE));
}

// A run is taken in one step, in order across the wrap, up to and with
// the byte that ends it; what follows stays for the next reader.
TEST_F(SharedTables, RunEndsWithItsByteAndLeavesTheRest) {
  bbs::LineRing& writer = *kernel_side.ring(1);
  bbs::LineRing& reader = *task_side.ring(1);
  std::vector<uint8_t> fill(bbs::RING_SIZE - 3, 'f');
  ASSERT_EQ(bbs::ring_put(writer, kernel_side.ring_data(1), fill.data(), fill.size()), fill.size());
  bbs::ring_purge(reader);
  const std::string bytes = "abcdEfgh";  // crosses the end of the data
  bbs::ring_put(writer, kernel_side.ring_data(1), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  uint8_t out[16];
  int restarts = 0;
  auto restart = [&] { ++restarts; };
  auto at_e = [](uint8_t b) { return b == 'E'; };
  size_t n = bbs::ring_take_run(reader, task_side.ring_data(1), out, sizeof out, restart, at_e);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "abcdE");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(bbs::ring_take_run(reader, task_side.ring_data(1), out, 2, restart, at_e), 2u);  // at most max
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "fg");
  EXPECT_EQ(bbs::ring_count(reader), 1u);
  EXPECT_EQ(bbs::ring_take_run(reader, task_side.ring_data(1), out, sizeof out, restart, at_e), 1u);
  EXPECT_EQ(bbs::ring_take_run(reader, task_side.ring_data(1), out, sizeof out, restart, at_e), 0u);
}

// Readers of one line race for its bytes while the kernel fills the ring
// round and round: each byte is taken once, by one of them, and none is
// lost or made up.
TEST_F(SharedTables, RacingReadersTakeEveryByteOnce) {
  constexpr size_t TOTAL = 32 * bbs::RING_SIZE;
  std::atomic<bool> written{false};
  std::thread writer([&] {
    uint8_t chunk[1000];
    for (size_t sent = 0; sent < TOTAL;) {
      size_t n = std::min(sizeof chunk, TOTAL - sent);
      for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) % 251);
      size_t put = bbs::ring_put(*kernel_side.ring(1), kernel_side.ring_data(1), chunk, n);
      if (put == 0) std::this_thread::yield();
      sent += put;
    }
    written = true;
  });
  // Two take a byte at a time, one takes runs that end at a zero byte.
  std::vector<size_t> counts[3];
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    counts[r].assign(256, 0);
    readers.emplace_back([&, r] {
      // The writer's own mapping: a race checker sees where they meet.
      bbs::LineRing& ring = *kernel_side.ring(1);
      const uint8_t* data = kernel_side.ring_data(1);
      uint8_t out[64];
      for (;;) {
        bool done = written.load();
        size_t n = 0;
        if (r < 2) {
          n = bbs::ring_take(ring, data, out[0]) ? 1 : 0;
        } else {
          n = bbs::ring_take_run(
              ring, data, out, sizeof out, [] {}, [](uint8_t b) { return b == 0; });
        }
        for (size_t i = 0; i < n; ++i) ++counts[r][out[i]];
        if (n == 0 && done) return;
        if (n == 0) std::this_thread::yield();
      }
    });
  }
  writer.join();
  for (std::thread& t : readers) t.join();
  std::vector<size_t> want(256, 0);
  for (size_t i = 0; i < TOTAL; ++i) ++want[i % 251];
  std::vector<size_t> got(256, 0);
  for (const std::vector<size_t>& c : counts)
    for (size_t v = 0; v < 256; ++v) got[v] += c[v];
  EXPECT_EQ(got, want);
  EXPECT_EQ(bbs::ring_count(*kernel_side.ring(1)), 0u);
}

TEST_F(SharedTables, AFileThatIsNoTablesFileIsNotMapped) {
  kernel_test::write_file(dir + "/junk", std::string(8192, 'x'));
  bbs::SharedTables t;
  EXPECT_FALSE(bbs::map_shared_tables(dir + "/junk", t));
  EXPECT_FALSE(bbs::map_shared_tables(dir + "/missing", t));
}

// Without a path the tables are an anonymous memory file, mapped by a task
// through the descriptor it inherits; nobody can cut or grow the file under
// the kernel's mapping.
TEST(SharedTablesInMemory, MappedThroughTheDescriptorAndSealed) {
  bbs::SharedTables kernel_side, task_side;
  ASSERT_TRUE(bbs::create_shared_tables("", 3, kernel_side));
  ASSERT_GE(kernel_side.fd.get(), 0);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(kernel_side.fd.get())).string(),
            "/memfd:bbskernel-tables (deleted)");
  EXPECT_NE(fcntl(kernel_side.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(bbs::map_shared_tables(kernel_side.fd.get(), task_side));
  kernel_side.lines()[2].minutes_left = 12;
  EXPECT_EQ(task_side.lines()[2].minutes_left.get(), 12);
  EXPECT_NE(ftruncate(kernel_side.fd.get(), 4096), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(ftruncate(kernel_side.fd.get(), static_cast<off_t>(kernel_side.size) * 2), 0);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(fcntl(kernel_side.fd.get(), F_ADD_SEALS, F_SEAL_WRITE), 0) << "the seals are sealed";
  bbs::unmap_shared_tables(task_side);
  bbs::unmap_shared_tables(kernel_side);
  EXPECT_EQ(kernel_side.fd.get(), -1);
}

TEST(DayNumber, CalendarRunsPast2019ByTheSameRule) {
  bbs::Date d;
  struct Case {
    uint16_t n;
    int y, m, day;
  } cases[] = {{1, 1900, 1, 1},      {60, 1900, 2, 29},   {61, 1900, 3, 1},    {36526, 2000, 1, 1},
               {43801, 2019, 12, 2}, {43831, 2020, 1, 1}, {45658, 2025, 1, 1}, {65535, 2079, 6, 4}};
  for (const Case& c : cases) {
    ASSERT_TRUE(bbs::decode_day_number(c.n, d)) << c.n;
    EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, c.y * 10000 + c.m * 100 + c.day) << c.n;
    EXPECT_EQ(bbs::encode_day_number(c.y, c.m, c.day), c.n);
  }
  EXPECT_FALSE(bbs::decode_day_number(0, d));
  EXPECT_EQ(bbs::encode_day_number(2021, 2, 29), 0);  // no such day
  EXPECT_EQ(bbs::encode_day_number(1899, 12, 31), 0);
  EXPECT_EQ(bbs::encode_day_number(2019, 13, 1), 0);
}

}  // namespace

namespace {

// Pages of the mapping that are in memory.
size_t resident_pages(const bbs::SharedTables& t) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((t.size + page - 1) / page);
  if (mincore(t.base, t.size, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A fresh file takes memory for its tables and the rings' counters, not
// for the rings' bytes; a ring's pages come in as bytes reach them, also
// when a task maps the file and looks at every ring.
TEST(SharedTablesMemory, RingsTakeMemoryOnlyWhereBytesWent) {
  std::string dir = kernel_test::make_temp_dir();
  bbs::SharedTables kernel_side, task_side;
  ASSERT_TRUE(bbs::create_shared_tables(dir + "/t", 100, kernel_side));
  ASSERT_TRUE(bbs::map_shared_tables(dir + "/t", task_side));
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t all = kernel_side.size / page;
  ASSERT_GE(all, 100 * (bbs::RING_SIZE / page));  // the rings' bytes alone
  uint64_t seen = 0;
  for (uint32_t i = 0; i < 100; ++i) seen += bbs::ring_count(*task_side.ring(i));
  EXPECT_EQ(seen, 0u);
  size_t fresh = resident_pages(kernel_side);
  // No page of the rings' bytes: only what lies before them (the header,
  // the records, the counters) and the output rings.
  size_t output_pages = (100 * sizeof(bbs::OutputRing) + page - 1) / page;
  EXPECT_LE(fresh, kernel_side.layout.ring_data / page + output_pages) << "of " << all;

  std::vector<uint8_t> bytes(bbs::RING_SIZE, 'x');
  ASSERT_EQ(bbs::ring_put(*kernel_side.ring(7), kernel_side.ring_data(7), bytes.data(), bytes.size()), bbs::RING_SIZE);
  size_t after = resident_pages(kernel_side);
  EXPECT_GE(after, fresh + bbs::RING_SIZE / page - 2);
  EXPECT_LE(after, fresh + bbs::RING_SIZE / page + 2);
  bbs::unmap_shared_tables(kernel_side);
  bbs::unmap_shared_tables(task_side);
  std::filesystem::remove_all(dir);
}

// A task that rewrites the header in the file moves nothing for the
// kernel: its places come from the layout it made.
TEST(SharedTablesInMemory, AForgedHeaderMovesNothing) {
  bbs::SharedTables kernel_side, task_side;
  ASSERT_TRUE(bbs::create_shared_tables("", 20, kernel_side));
  ASSERT_TRUE(bbs::map_shared_tables(kernel_side.fd.get(), task_side));
  bbs::LineRing* ring = kernel_side.ring(3);
  bbs::LineRecord* records = kernel_side.lines();
  task_side.header->line_count = 4000;
  task_side.header->rings = 16;
  task_side.header->line_table = 0;
  EXPECT_EQ(kernel_side.line_count(), 20u);
  EXPECT_EQ(kernel_side.ring(3), ring);
  EXPECT_EQ(kernel_side.lines(), records);
  bbs::SharedTables late;
  EXPECT_FALSE(bbs::map_shared_tables(kernel_side.fd.get(), late));  // a forged header is no tables file
  bbs::unmap_shared_tables(task_side);
  bbs::unmap_shared_tables(kernel_side);
}

// A ring that has been read empty gives its pages back, and takes bytes
// as before afterwards; a ring with bytes waiting is refused nothing.
TEST(SharedTablesMemory, AnEmptyRingGivesItsPagesBack) {
  bbs::SharedTables kernel_side;
  ASSERT_TRUE(bbs::create_shared_tables("", 20, kernel_side));
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t fresh = resident_pages(kernel_side);
  std::vector<uint8_t> bytes(bbs::RING_SIZE, 'x');
  bbs::LineRing& r = *kernel_side.ring(3);
  ASSERT_EQ(bbs::ring_put(r, kernel_side.ring_data(3), bytes.data(), bytes.size()), bbs::RING_SIZE);
  std::vector<uint8_t> got(bbs::RING_SIZE);
  size_t taken = bbs::ring_take_run(
      r, kernel_side.ring_data(3), got.data(), got.size(), [] {}, [](uint8_t) { return false; });
  ASSERT_EQ(taken, bbs::RING_SIZE);
  EXPECT_GE(resident_pages(kernel_side), fresh + bbs::RING_SIZE / page - 2);

  ASSERT_TRUE(bbs::ring_give_back(kernel_side, 3));
  EXPECT_LE(resident_pages(kernel_side), fresh + 2);
  EXPECT_EQ(bbs::ring_count(r), 0u);

  const uint8_t again[] = {'o', 'k', 0xFF};
  ASSERT_EQ(bbs::ring_put(r, kernel_side.ring_data(3), again, sizeof again), sizeof again);
  uint8_t b = 0;
  std::string out;
  while (bbs::ring_take(r, kernel_side.ring_data(3), b)) out += static_cast<char>(b);
  EXPECT_EQ(out, std::string("ok\xFF"));
  EXPECT_FALSE(bbs::ring_give_back(kernel_side, 20));  // no such line
  bbs::unmap_shared_tables(kernel_side);
}

TEST_F(SharedTables, ABellRungAfterTheLookEndsTheSleepAndARingWakesASleeper) {
  bbs::LineRing& kernel_ring = *kernel_side.ring(2);
  bbs::LineRing* quiet = task_side.ring(1);
  bbs::LineRing* watched = task_side.ring(2);
  bbs::LineRing* rings[] = {quiet, watched};
  // Looked, found nothing, then the kernel put a byte and rang: the sleep
  // with the value read before the look ends at once.
  uint32_t seen[] = {bbs::ring_bell_seen(*quiet), bbs::ring_bell_seen(*watched)};
  ASSERT_EQ(bbs::ring_count(*watched), 0u);
  uint8_t byte = 'k';
  ASSERT_EQ(bbs::ring_put(kernel_ring, kernel_side.ring_data(2), &byte, 1), 1u);
  bbs::ring_bell(kernel_ring);
  int woke = bbs::ring_sleep(rings, seen, 2, 60000);
  if (woke < 0) GTEST_SKIP() << "no futex_waitv here: tasks yield through the kernel";
  EXPECT_EQ(woke, 1);
  EXPECT_EQ(bbs::ring_count(*watched), 1u);
  EXPECT_EQ(watched->sleepers.load(), 0u);

  // Nothing rings: the time passes.
  uint32_t now_seen[] = {bbs::ring_bell_seen(*quiet), bbs::ring_bell_seen(*watched)};
  EXPECT_EQ(bbs::ring_sleep(rings, now_seen, 2, 10), 0);

  // Asleep on both (through the other mapping of the file): a ring of the
  // second wakes it.
  std::atomic<int> result{-2};
  std::thread sleeper([&] { result = bbs::ring_sleep(rings, now_seen, 2, 60000); });
  while (kernel_ring.sleepers.load() == 0) std::this_thread::yield();
  bbs::ring_bell(kernel_ring);
  sleeper.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(kernel_ring.sleepers.load(), 0u);
  EXPECT_EQ(kernel_side.ring(1)->sleepers.load(), 0u);
}

}  // namespace
