/*
 * Checks that nested critical regions hold one lock file until the outermost end, by asking a
 * second process whether it can take the lock.
 */
#include "platform/critical.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/platform/temp_dir.h"

using namespace platform;

namespace {

// Whether another process could take the lock now.
bool free_for_others(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    // An flock belongs to the open file, so the child needs its own open to compete for it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    // _exit skips the parent's test clean-up, and the child's lock goes with it.
    _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

TEST(Critical, NestedBeginsHoldTheLockUntilTheLastEnd) {
  platform_test::TempDir t;
  std::string lock = t / "CORVANE.LCK";
  critical_reset();
  critical_begin(lock);
  EXPECT_FALSE(free_for_others(lock));
  critical_begin(lock);
  critical_end();
  EXPECT_FALSE(free_for_others(lock)) << "still inside the outer region";
  critical_end();
  EXPECT_TRUE(free_for_others(lock));
  critical_end();  // an end too many changes nothing
  EXPECT_EQ(critical_begins(), 2);
  EXPECT_EQ(critical_ends(), 3);
  critical_reset();
  EXPECT_EQ(critical_begins(), 0);
}
