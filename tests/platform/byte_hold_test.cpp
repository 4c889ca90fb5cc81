// The bytes a relay holds between its two sides: what a descriptor has is
// taken, a full side keeps them in order until it takes more, and an end
// or a broken side is told apart from "nothing now".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/fd.h"
#include "platform/pty_relay.h"

using platform::ByteHold;
using platform::Fd;
using Io = ByteHold::Io;

namespace {

// Both ends are non-blocking, so a fill from an empty pipe or a drain into a full one returns
// instead of hanging the test. If pipe2 fails, both ends stay unset, which is why each test
// asserts read_end first.
struct Pipe {
  Fd read_end, write_end;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end.reset(fds[0]);
      write_end.reset(fds[1]);
    }
  }
};

std::string read_all(int fd) {
  std::string got;
  char buf[4096];
  // Stops at an end (0) and at an empty pipe (-1 with EAGAIN) alike, so it never waits for more.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(ByteHold, FillTakesWhatIsThereAndTellsAnEndFromNothingYet) {
  Pipe p;
  ASSERT_TRUE(p.read_end);
  ByteHold hold(8);
  EXPECT_EQ(hold.room(), 8u);
  EXPECT_EQ(hold.fill(p.read_end.get()), Io::nothing);
  ASSERT_EQ(write(p.write_end.get(), "hello", 5), 5);
  EXPECT_EQ(hold.fill(p.read_end.get()), Io::moved);
  EXPECT_EQ(hold.bytes(), "hello");
  EXPECT_EQ(hold.room(), 3u);
  // Six bytes against a room of 3: the fill still takes them all, so 11 are held under a limit of
  // 8 and room() stays at 0 instead of wrapping below it.
  ASSERT_EQ(write(p.write_end.get(), " world", 6), 6);
  EXPECT_EQ(hold.fill(p.read_end.get()), Io::moved);
  EXPECT_EQ(hold.bytes(), "hello world");
  EXPECT_EQ(hold.room(), 0u) << "past the limit: its source is not watched";
  p.write_end.close();
  EXPECT_EQ(hold.fill(p.read_end.get()), Io::ended) << "the end is read even when full";
  EXPECT_EQ(hold.bytes(), "hello world");
}

TEST(ByteHold, AFullSideKeepsTheRestInOrder) {
  Pipe p;
  ASSERT_TRUE(p.read_end);
  std::string sent;
  // Counting numbers make a lost, repeated or swapped stretch show up in the final comparison,
  // which a run of one letter would hide.
  for (int i = 0; sent.size() < 256 * 1024; ++i) sent += std::to_string(i) + ",";
  ByteHold hold(sent.size());
  hold.append(sent.data(), sent.size());
  EXPECT_EQ(hold.drain(p.write_end.get()), Io::moved);
  EXPECT_FALSE(hold.empty()) << "a pipe holds less than this";
  EXPECT_EQ(hold.drain(p.write_end.get()), Io::nothing) << "full: nothing now, nothing lost";
  std::string got;
  // Each round empties the pipe, then refills it from the hold. The loop ends on the drain that
  // empties the hold, so that last refill is still in the pipe and needs the read after the loop.
  while (!hold.empty()) {
    got += read_all(p.read_end.get());
    EXPECT_NE(hold.drain(p.write_end.get()), Io::ended);
  }
  got += read_all(p.read_end.get());
  EXPECT_EQ(got, sent);
  EXPECT_EQ(hold.drain(p.write_end.get()), Io::nothing) << "nothing held";
}

TEST(ByteHold, ASideWithNoReaderHasEnded) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // By default, writing to a pipe with no reader kills the process with SIGPIPE. Ignored, the
  // write fails with EPIPE and drain can report it; the old action is put back at the end.
  sigaction(SIGPIPE, &ignore, &old);
  Pipe p;
  ASSERT_TRUE(p.read_end);
  p.read_end.close();
  ByteHold hold(16);
  hold.append("bytes", 5);
  EXPECT_EQ(hold.drain(p.write_end.get()), Io::ended);
  EXPECT_EQ(hold.bytes(), "bytes") << "the holder decides what becomes of them";
  hold.clear();
  EXPECT_TRUE(hold.empty());
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
