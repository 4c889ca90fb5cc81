#include "kernel/lines/watch_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace kernel {
namespace {

struct Pipe {
  Pipe() {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    read_end.reset(p[0]);
    write_end.reset(p[1]);
  }
  platform::Fd read_end, write_end;
};

// One pass wanting `fd` for input; the revents each run handler saw.
std::vector<short> pass(WatchSet& w, int fd, short events = POLLIN, int timeout_ms = 0) {
  std::vector<short> seen;
  w.want({fd, events, [&seen](short revents) { seen.push_back(revents); }});
  EXPECT_GE(w.wait(timeout_ms), 0);
  return seen;
}

TEST(WatchSet, ReportsWhatIsReadyAndNothingElse) {
  WatchSet w;
  ASSERT_TRUE(w.open());
  Pipe quiet, busy;
  ASSERT_EQ(write(busy.write_end.get(), "x", 1), 1);
  std::vector<int> ran;
  w.want({quiet.read_end.get(), POLLIN, [&](short) { ran.push_back(1); }});
  w.want({busy.read_end.get(), POLLIN, [&](short r) { ran.push_back((r & POLLIN) ? 2 : -2); }});
  EXPECT_EQ(w.wait(0), 1);
  EXPECT_EQ(ran, std::vector<int>{2});
  // Not wanted on a pass: out of the set, and not run though still ready.
  w.want({quiet.read_end.get(), POLLIN, [&](short) { ran.push_back(3); }});
  EXPECT_EQ(w.wait(0), 0);
  EXPECT_EQ(w.registered(), 1u);
  // Wanted for output only: the readable pipe does not run it.
  EXPECT_TRUE(pass(w, busy.read_end.get(), 0).empty());
  EXPECT_EQ(pass(w, busy.write_end.get(), POLLOUT), std::vector<short>{POLLOUT});
}

TEST(WatchSet, ReportsAHangUpItWasNotAskedFor) {
  WatchSet w;
  ASSERT_TRUE(w.open());
  Pipe p;
  EXPECT_TRUE(pass(w, p.read_end.get(), 0).empty());
  p.write_end.close();
  std::vector<short> seen = pass(w, p.read_end.get(), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] & POLLHUP);
}

TEST(WatchSet, AFileOpenedUnderAForgottenNumberIsWatchedAfresh) {
  WatchSet w;
  ASSERT_TRUE(w.open());
  auto first = std::make_unique<Pipe>();
  int number = first->read_end.get();
  EXPECT_TRUE(pass(w, number).empty());
  // A child holding a copy keeps the old file open: without forget, epoll
  // would still report the old file under this number.
  platform::Fd copy(fcntl(first->read_end.get(), F_DUPFD_CLOEXEC, 0));
  w.forget(number);
  first->read_end.close();
  ASSERT_EQ(write(first->write_end.get(), "old", 3), 3);

  Pipe second;
  int again = second.read_end.get();
  if (again != number) {
    // Put the new pipe's read end under the old number.
    ASSERT_EQ(dup3(second.read_end.get(), number, O_CLOEXEC), number);
    second.read_end.reset(number);
  }
  EXPECT_TRUE(pass(w, number, POLLIN, 0).empty()) << "the old file's input reported under the new one";
  ASSERT_EQ(write(second.write_end.get(), "new", 3), 3);
  EXPECT_EQ(pass(w, number, POLLIN, 1000), std::vector<short>{POLLIN});
}

TEST(WatchSet, AClosedNumberThatWasNotForgottenIsRegisteredAgainWhenWanted) {
  WatchSet w;
  ASSERT_TRUE(w.open());
  auto first = std::make_unique<Pipe>();
  int number = first->read_end.get();
  EXPECT_TRUE(pass(w, number).empty());
  first.reset();  // closed behind the set's back: epoll drops it by itself
  Pipe second;
  ASSERT_EQ(second.read_end.get(), number);
  ASSERT_EQ(write(second.write_end.get(), "x", 1), 1);
  // The same events as registered: nothing tells the set the file changed
  // but a hook on the close, so this is what forget is for. The wanted
  // events differ here, which registers it afresh.
  EXPECT_EQ(pass(w, number, POLLIN | POLLOUT, 1000).size(), 1u);
}

TEST(WatchSet, AFileEpollRefusesIsReadyOnEveryPass) {
  WatchSet w;
  ASSERT_TRUE(w.open());
  platform::Fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(null.valid());
  Pipe quiet;
  // Ready at once, and the wait does not block for the other descriptor.
  std::vector<short> seen;
  w.want({quiet.read_end.get(), POLLIN, [&](short) { seen.push_back(-1); }});
  w.want({null.get(), POLLIN, [&](short r) { seen.push_back(r); }});
  EXPECT_EQ(w.wait(60000), 1);
  EXPECT_EQ(seen, std::vector<short>{POLLIN});
  EXPECT_EQ(pass(w, null.get()), std::vector<short>{POLLIN});
}

}  // namespace
}  // namespace kernel
