#include "platform/process_info.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

using namespace platform;

TEST(ProcessInfo, ThisProcessHasAStartThatStaysTheSame) {
  uint64_t first = 0, again = 0;
  ASSERT_TRUE(process_start(current_pid(), first));
  ASSERT_TRUE(process_start(current_pid(), again));
  EXPECT_EQ(first, again);
  EXPECT_FALSE(host_name().empty());
  EXPECT_FALSE(boot_id().empty());
  EXPECT_EQ(boot_id(), boot_id());
}

// A process just started began within the last few seconds of the wall
// clock; tick 0 is the boot, before it.
TEST(ProcessInfo, AStartAsSecondsSince1970) {
  uint64_t ticks = 0;
  ASSERT_TRUE(process_start(current_pid(), ticks));
  int64_t started = start_seconds(ticks);
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  ASSERT_GT(started, 0);
  EXPECT_LE(started, now);
  EXPECT_GE(started, now - 600);
  EXPECT_LE(start_seconds(0), started);
}

// A child that has ended counts as gone, before it is reaped (a zombie)
// and after; an id no process has is gone too.
TEST(ProcessInfo, AnEndedProcessIsGone) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(go[1]);
    char c;
    (void)!read(go[0], &c, 1);
    _exit(0);
  }
  uint64_t child = 0, self = 0;
  ASSERT_TRUE(process_start(pid, child));
  ASSERT_TRUE(process_start(current_pid(), self));
  EXPECT_GE(child, self);
  close(go[1]);
  // Ended but not reaped.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  uint64_t ticks = 0;
  EXPECT_FALSE(process_start(pid, ticks));
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(process_start(pid, ticks));
  close(go[0]);
  EXPECT_FALSE(process_start(0, ticks));
  EXPECT_FALSE(process_start(-5, ticks));
}
