// A task's output ring, in process: what it puts there reaches its lines
// in the order it was sent, whether through the ring or its socket; a ring
// that is not made of whole records ends the task; the loop sleeps only
// when every ring has been read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bbs/kernel_wire.h"
#include "bbs/shared_tables.h"
#include "kernel/lines/lines.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "tests/kernel/lines_fixture.h"

namespace {

using namespace bbs::wire;

class OutputRing : public kernel_test::LinesTest {
 protected:
  void SetUp() override {
    open_lines(3);
    caller = caller_on_socket_pair(0);
    ASSERT_GE(caller, 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    task_end = sv[1];
    id = kernel::add_task_on_socket(0, sv[0], "test", 0, true);
    ASSERT_NE(id, 0);
    slot = kernel::tasks[id].output_ring;
    ASSERT_GE(slot, 0);
  }
  void TearDown() override {
    close(task_end);
    kernel::task_hung_up(id);
    EXPECT_TRUE(kernel::tasks.empty());
    kernel::line_close_port(0);
    close(caller);
    close_lines();
  }

  bbs::OutputRing& ring() { return *kernel::tables.output_ring(static_cast<uint32_t>(slot)); }
  void put(const std::string& bytes, uint16_t line = 0) {
    ASSERT_TRUE(bbs::output_put(ring(), line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  void send_call(uint8_t op, uint16_t a = 0, const std::string& payload = "") {
    Request r{};
    r.op = op;
    r.a = a;
    std::string packet = std::string(reinterpret_cast<const char*>(&r), sizeof r) + payload;
    ASSERT_EQ(send(task_end, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    kernel::task_readable(id);
  }
  std::string received() { return LinesTest::received(caller); }

  int caller = -1, task_end = -1, slot = -1;
  uint16_t id = 0;
};

TEST_F(OutputRing, RingAndSocketKeepTheOrderTheTaskSentIn) {
  put("one ");
  kernel::tasks_read_output_rings();
  EXPECT_EQ(received(), "one ");
  // What is in the ring goes before a call that came after it.
  put("two ");
  send_call(OP_LINE_SEND, 0, "three ");
  EXPECT_EQ(received(), "two three ");
  // The task is told its LINE_SEND has been carried out.
  EXPECT_EQ(ring().socket_done.load(), 1u);
  put("four ");
  send_call(OP_OUTPUT);
  EXPECT_EQ(received(), "four ");
  // Records for lines that do not exist are dropped; the rest go on.
  put("nowhere", 77);
  put("five");
  kernel::tasks_read_output_rings();
  EXPECT_EQ(received(), "five");
  EXPECT_TRUE(kernel::task_alive(id));
}

// A line whose output is queued past its high-water mark stops the
// reading of the ring as it stops the reading of the socket; once the line
// drains, what waited in the ring follows what went before it.
TEST_F(OutputRing, AFullLineHoldsTheRingTillItDrains) {
  const std::string batch(MAX_LINE_BATCH, 'a');
  size_t sent = 0;
  while (kernel::tasks[id].stalled_line < 0 && sent < 64 * MAX_LINE_BATCH) {
    send_call(OP_LINE_SEND, 0, batch);
    sent += batch.size();
  }
  ASSERT_EQ(kernel::tasks[id].stalled_line, 0);
  put("later");
  kernel::tasks_read_output_rings();
  EXPECT_LT(kernel::tasks[id].ring_taken, ring().head.load());  // still waiting
  std::string got;
  for (int tries = 0; tries < 10000 && got.size() < sent + 5; ++tries) {
    got += received();
    kernel::line_flush(0);
    kernel::tasks_read_output_rings();
  }
  EXPECT_EQ(kernel::tasks[id].stalled_line, -1);
  ASSERT_EQ(got.size(), sent + 5);
  EXPECT_EQ(got.find_first_not_of('a'), sent);
  EXPECT_EQ(got.substr(sent), "later");
}

TEST_F(OutputRing, WhatATaskLeftInItsRingGoesOutWhenItEnds) {
  put("last words");
  kernel::task_hung_up(id);
  EXPECT_EQ(received(), "last words");
  // Its slot is free again, with nothing in it.
  EXPECT_EQ(ring().head.load(), 0u);
}

TEST_F(OutputRing, ABrokenRingEndsTheTask) {
  const struct {
    const char* what;
    uint64_t head_beyond;  // bytes past the last whole record the head is set to
    std::string record;    // or a record made by hand
    std::string out;       // what still goes out
  } cases[] = {
      {"a head beyond the ring's size", bbs::OUTPUT_RING_SIZE + 1, "", ""},
      {"a cut header", 3, "", "whole "},
      {"a length beyond the head", 0, std::string("\0\0\x20\0abc", 7), "whole "},
      {"a length of zero", 0, std::string("\0\0\0\0", 4), "whole "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!kernel::task_alive(id)) {
      close(task_end);
      kernel::task_hung_up(id);
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
      task_end = sv[1];
      id = kernel::add_task_on_socket(0, sv[0], "test", 0, true);
      slot = kernel::tasks[id].output_ring;
    }
    put("whole ");
    uint64_t head = ring().head.load();
    std::memcpy(ring().data + head % bbs::OUTPUT_RING_SIZE, c.record.data(), c.record.size());
    ring().head.store(head + c.head_beyond + c.record.size());
    kernel::tasks_read_output_rings();
    EXPECT_FALSE(kernel::task_alive(id));
    // What came before the broken part still went out, unless the ring
    // could not be read at all.
    EXPECT_EQ(received(), c.out);
  }
}

TEST_F(OutputRing, TheLoopSleepsOnlyWhenEveryRingHasBeenRead) {
  EXPECT_TRUE(kernel::kernel_going_to_sleep());
  EXPECT_EQ(kernel::tables.kernel_sleeps().load(), 1u);  // a task that puts output now tells it
  kernel::kernel_awake();
  EXPECT_EQ(kernel::tables.kernel_sleeps().load(), 0u);
  put("x");
  EXPECT_FALSE(kernel::kernel_going_to_sleep());
  kernel::kernel_awake();
  kernel::tasks_read_output_rings();
  EXPECT_TRUE(kernel::kernel_going_to_sleep());
  kernel::kernel_awake();
  EXPECT_EQ(received(), "x");
}

// A task whose socket has closed but whose process lives on (it ignored
// the kernel's SIGTERM) keeps its slot: what it still writes there must
// not reach the lines, nor the ring of the next task started. The slot is
// lent again once the process is reaped.
TEST_F(OutputRing, TheSlotIsLentAgainOnlyOnceTheProcessIsReaped) {
  struct sigaction ignore = {};
  struct sigaction before = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
  pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  sigaction(SIGTERM, &before, nullptr);
  ASSERT_GT(child, 0);
  kernel::tasks[id].pid = child;
  kernel::tasks[id].reaped = false;

  close(task_end);
  task_end = -1;
  kernel::task_hung_up(id);
  EXPECT_FALSE(kernel::task_alive(id));
  kernel::tasks_reap();  // it outlives the SIGTERM

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
  uint16_t next = kernel::add_task_on_socket(1, sv[0], "next", 0, true);
  ASSERT_NE(next, 0);
  EXPECT_NE(kernel::tasks[next].output_ring, slot);
  // What the old process still writes goes nowhere.
  put("stale");
  kernel::tasks_read_output_rings();
  EXPECT_EQ(received(), "");

  kill(child, SIGKILL);
  for (int tries = 0; tries < 2000 && kernel::tasks.count(id); ++tries) {
    usleep(1000);
    kernel::tasks_reap();
  }
  EXPECT_EQ(kernel::tasks.count(id), 0u);
  // The slot is free again, emptied of what the old process left.
  int sv2[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv2), 0);
  uint16_t third = kernel::add_task_on_socket(2, sv2[0], "third", 0, true);
  EXPECT_EQ(kernel::tasks[third].output_ring, slot);
  EXPECT_EQ(ring().head.load(), 0u);
  for (uint16_t t : {next, third}) kernel::task_hung_up(t);
  close(sv[1]);
  close(sv2[1]);
}

}  // namespace
