// The memory of a line's input ring goes back to the system once the ring
// is read empty: after a run of bulk as soon as the ring has been quiet for
// a quarter of a second, at the five-second sweep after a few keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/shared_tables.h"
#include "kernel/lines/lines.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "tests/kernel/lines_fixture.h"

namespace {

class RingMemory : public kernel_test::LinesTest {
 protected:
  void SetUp() override {
    // Never dialled here: its input is the ring's.
    open_lines(2, [] { kernel::settings.host_lines = {{1, "tcp:127.0.0.1:9"}}; });
  }
  void TearDown() override { close_lines(); }

  // `n` bytes of 'x' through the ring of line 1, all read by its reader;
  // returns where in the ring's data the middle one went.
  size_t traffic(size_t n) {
    bbs::LineRing& r = ring();
    size_t middle = (r.head.load() + n / 2) % bbs::RING_SIZE;
    std::vector<uint8_t> bytes(n, 'x');
    kernel::line_input(1, bytes.data(), n);
    EXPECT_EQ(bbs::ring_count(r), n);
    EXPECT_EQ(data()[middle], 'x');
    bbs::ring_purge(r);
    return middle;
  }
  bbs::LineRing& ring() { return *kernel::tables.ring(1); }
  const uint8_t* data() { return kernel::tables.ring_data(1); }
  // A pass of the loop's timers at `now`; returns when it wants the next.
  int64_t pass(int64_t now) {
    int64_t next = now + 60000;
    kernel::lines_timers(now, next);
    return next;
  }
};

TEST_F(RingMemory, BulkIsGivenBackOnceQuietAndReadEmptyAFewKeysAtTheSweep) {
  pass(1000);
  // Bulk, ring after ring read through: kept while it runs, the loop
  // looking again within a quarter of a second.
  size_t middle = 0;
  for (int i = 0; i < 3; ++i) middle = traffic(bbs::RING_SIZE);
  EXPECT_LE(pass(1000), 1250);
  EXPECT_EQ(data()[middle], 'x') << "the pages were given back under a running bulk";
  middle = traffic(bbs::RING_SIZE);
  EXPECT_LE(pass(1250), 1500);
  EXPECT_EQ(data()[middle], 'x') << "bytes came since the last look, yet the pages were given back";
  // A quarter of a second with nothing, and read empty: given back.
  pass(1500);
  EXPECT_EQ(data()[middle], 0) << "the pages of a bulk run read empty and quiet were kept";

  // A few kilobytes: kept until the sweep, five seconds on.
  middle = traffic(8 * 1024);
  pass(1600);
  EXPECT_EQ(data()[middle], 'x');
  EXPECT_LE(pass(1700), 6200);
  pass(6200);
  EXPECT_EQ(data()[middle], 0) << "the sweep kept the pages of a ring read empty";
}

}  // namespace
