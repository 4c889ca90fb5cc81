// The owned descriptor: closed when its owner goes, handed on by a move,
// given up by release.
#include "platform/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

using platform::Fd;

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(Fd, ClosesWhenTheOwnerGoesAndMovesOwnership) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd a(raw);
    Fd b(std::move(a));
    // What is left behind owns nothing.
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(Fd, ReleaseGivesUpAndResetClosesTheOld) {
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  Fd f(first);
  f.reset(second);
  EXPECT_FALSE(is_open(first));
  EXPECT_EQ(f.release(), second);
  EXPECT_FALSE(f.valid());
  EXPECT_TRUE(is_open(second));
  Fd g(second);
  EXPECT_EQ(g.close(), 0);
  EXPECT_FALSE(is_open(second));
  EXPECT_EQ(g.close(), 0);  // nothing owned: nothing closed
}
