// The hang-up of a program whose caller has gone: SIGHUP at once, then
// SIGTERM and SIGKILL a grace apart, stepped on the fake clock; and a real
// program deaf to the first two, killed by the third.
#include "platform/hangup.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "tests/fakes/fake_port.h"
#include "platform/spawn.h"

using namespace platform;

TEST(HangupSteps, NothingIsDueBeforeTheStart) {
  HangupSteps steps;
  EXPECT_FALSE(steps.started());
  EXPECT_EQ(steps.due(0), 0);
  EXPECT_EQ(steps.due(1000000), 0);
  EXPECT_EQ(steps.wait_ms(0), -1);
}

TEST(HangupSteps, HupThenTermThenKillAGraceApartThenNothing) {
  FakeClock clock;
  HangupSteps steps;
  steps.start(clock.monotonic_ms());
  EXPECT_TRUE(steps.started());
  EXPECT_EQ(steps.wait_ms(clock.monotonic_ms()), 0);
  EXPECT_EQ(steps.due(clock.monotonic_ms()), SIGHUP);
  EXPECT_EQ(steps.due(clock.monotonic_ms()), 0) << "each signal is given once";

  struct Step {
    int64_t advance_ms;
    int signal;       // due after the advance
    int64_t wait_ms;  // then: until the next one
  };
  const Step steps_after_hup[] = {
      {1, 0, HANGUP_GRACE_MS - 1},
      {HANGUP_GRACE_MS - 2, 0, 1},
      {1, SIGTERM, HANGUP_GRACE_MS},
      {HANGUP_GRACE_MS - 1, 0, 1},
      {1, SIGKILL, -1},
      {60000, 0, -1},
  };
  for (const Step& s : steps_after_hup) {
    clock.advance_ms(s.advance_ms);
    SCOPED_TRACE(clock.monotonic_ms());
    EXPECT_EQ(steps.due(clock.monotonic_ms()), s.signal);
    EXPECT_EQ(steps.wait_ms(clock.monotonic_ms()), s.wait_ms);
  }
  EXPECT_TRUE(steps.started());
}

// A relay that looks late sends the late signal then, and the next one a
// whole grace after it, never two at once; a second start changes nothing.
TEST(HangupSteps, ALateLookGivesOneSignalAndTheNextAGraceLater) {
  FakeClock clock;
  HangupSteps steps;
  steps.start(clock.monotonic_ms());
  EXPECT_EQ(steps.due(clock.monotonic_ms()), SIGHUP);
  clock.advance_ms(10 * HANGUP_GRACE_MS);
  steps.start(clock.monotonic_ms());
  EXPECT_EQ(steps.due(clock.monotonic_ms()), SIGTERM);
  EXPECT_EQ(steps.due(clock.monotonic_ms()), 0);
  EXPECT_EQ(steps.wait_ms(clock.monotonic_ms()), HANGUP_GRACE_MS);
  clock.advance_ms(HANGUP_GRACE_MS);
  EXPECT_EQ(steps.due(clock.monotonic_ms()), SIGKILL);
}

// A program with no terminal to hang up (DOSBox under dosdoor) starts at
// SIGTERM, on a grace of its own.
TEST(HangupSteps, WithoutHupTermComesAtOnceThenKillAfterItsOwnGrace) {
  FakeClock clock;
  HangupSteps steps(500, false);
  EXPECT_EQ(steps.wait_ms(clock.monotonic_ms()), -1);
  steps.start(clock.monotonic_ms());
  EXPECT_EQ(steps.due(clock.monotonic_ms()), SIGTERM);
  EXPECT_EQ(steps.wait_ms(clock.monotonic_ms()), 500);
  clock.advance_ms(499);
  EXPECT_EQ(steps.due(clock.monotonic_ms()), 0);
  clock.advance_ms(1);
  EXPECT_EQ(steps.due(clock.monotonic_ms()), SIGKILL);
  EXPECT_EQ(steps.wait_ms(clock.monotonic_ms()), -1);
  clock.advance_ms(60000);
  EXPECT_EQ(steps.due(clock.monotonic_ms()), 0);
}

// The program ignores SIGHUP and SIGTERM; the carrier goes as soon as it
// has written its first byte (its traps are set by then). It ends by
// SIGKILL, two graces after the hang-up; left alone it would end with 5
// after a minute.
TEST(HangupRelay, AProgramDeafToHupAndTermIsKilled) {
  FakeClock port_clock;  // the port's waits move it, never sleep
  FakePort port(&port_clock);
  port.drop_carrier_after = 1;
  use_port(&port);
  const std::string script =
      "trap '' HUP TERM; echo deaf; i=0; while [ $i -lt 60 ]; do sleep 1; i=$((i+1)); done; exit 5";
  int64_t start = real_monotonic_ms();
  int status = spawner().run_and_wait({"/bin/sh", "-c", script}, true);
  int64_t took = real_monotonic_ms() - start;
  use_port(nullptr);
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_FALSE(port.carrier_on);
  EXPECT_GE(took, 2 * HANGUP_GRACE_MS) << "SIGKILL comes only after SIGHUP and SIGTERM had their time";
  EXPECT_EQ(port.sent.substr(0, 1), "d");
}
