// The doorbells' wake-ups while the kernel is busy: from the second of a
// pass on they are made by the waker thread, and none is lost whoever
// makes it; without the thread every one is made at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bbs/shared_tables.h"
#include "kernel/lines/bell_waker.h"

namespace {

class BellWaker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bbs::create_shared_tables("", 8, tables));
    // A sleep on a bell that has moved ends at once where tasks can sleep so.
    bbs::LineRing* probe = tables.ring(7);
    uint32_t moved = bbs::ring_bell_seen(*probe) - 1;
    if (bbs::ring_sleep(&probe, &moved, 1, 0) < 0)
      GTEST_SKIP() << "no futex_waitv here: tasks yield through the kernel";
  }
  void TearDown() override {
    kernel::bell_waker_stop();
    bbs::unmap_shared_tables(tables);
  }

  // A task asleep on line `line`'s bell; its future says how the sleep ended.
  std::future<int> sleeper(uint32_t line) {
    bbs::LineRing* r = tables.ring(line);
    uint32_t seen = bbs::ring_bell_seen(*r);
    std::future<int> woke = std::async(std::launch::async, [r, seen] {
      bbs::LineRing* rings[] = {r};
      uint32_t values[] = {seen};
      return bbs::ring_sleep(rings, values, 1, 10000);
    });
    // Counted in before it sleeps: a wake-up from here on must reach it.
    // A system that cannot sleep so ends the sleep at once (-1).
    while (r->sleepers.load() == 0 && woke.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      std::this_thread::yield();
    return woke;
  }
  void ring(uint32_t line) {
    if (bbs::ring_bell_count(*tables.ring(line))) kernel::bell_wake(*tables.ring(line));
  }

  bbs::SharedTables tables;
};

TEST_F(BellWaker, EveryWakeUpOfAPassReachesItsSleeper) {
  kernel::bell_waker_start();
  for (int pass = 0; pass < 3; ++pass) {
    kernel::bell_waker_pass();
    std::future<int> first = sleeper(1), second = sleeper(2), third = sleeper(3);
    ring(1);  // made by the loop
    ring(2);  // from here on by the thread
    ring(3);
    EXPECT_EQ(first.get(), 1) << "pass " << pass;
    EXPECT_EQ(second.get(), 1) << "pass " << pass;
    EXPECT_EQ(third.get(), 1) << "pass " << pass;
  }
}

TEST_F(BellWaker, WithoutTheThreadAndAfterItStoppedWakeUpsAreMadeAtOnce) {
  for (bool started : {false, true}) {
    if (started) {
      kernel::bell_waker_start();
      kernel::bell_waker_stop();  // stops whether or not it had gone to sleep
    }
    kernel::bell_waker_pass();
    std::future<int> a = sleeper(4), b = sleeper(5);
    ring(4);
    ring(5);
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(b.get(), 1);
  }
}

}  // namespace
