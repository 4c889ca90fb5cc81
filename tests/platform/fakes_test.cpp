// The fakes other tests stand on, and the idle wait.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_port.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"
#include "platform/wait.h"

using namespace platform;

TEST(FakeClock, LocalTimeIsUtcAndTimeOfDayKeepsTheDate) {
  FakeClock c(1766400000);  // 2025-12-22 10:40:00 UTC
  LocalTime t = c.local_time();
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 22);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 40);
  c.set_time_of_day(23, 59, 58);
  t = c.local_time();
  EXPECT_EQ(t.day, 22);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.second, 58);
  // 23:59:58 plus 2.5 s is 00:00:00.5, so the day turns to 23 and half a second is left over in
  // wall_ms.
  c.sleep_ms(2500);
  EXPECT_EQ(c.local_time().day, 23);
  EXPECT_EQ(c.local_time().second, 0);
  EXPECT_EQ(c.wall_ms() % 1000, 500);
}

TEST(FakePort, TimedInputArrivesWhenTheClockGetsThere) {
  FakeClock clock(1000);
  FakePort p(&clock);
  p.push("ab");
  p.push("c", clock.monotonic_ms() + 3000);
  p.push("d");  // due at once: comes before the timed byte
  uint8_t buf[8];
  ASSERT_EQ(p.read_some(buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, buf + 3), "abd");
  EXPECT_FALSE(p.byte_waiting());

  // The timed byte is due 3000 ms from here. The first wait uses up 1000 ms, and the second may
  // take 5000 but ends after 2000.
  int64_t start = clock.monotonic_ms();
  EXPECT_FALSE(p.wait_input(1000, -1));
  EXPECT_EQ(clock.monotonic_ms() - start, 1000) << "nothing due: the whole timeout passes";
  EXPECT_FALSE(p.wait_input(5000, -1));
  EXPECT_EQ(clock.monotonic_ms() - start, 3000) << "the wait ends when the byte is due";
  EXPECT_TRUE(p.byte_waiting());
  EXPECT_EQ(p.receive(), 'c');
  // Only the two wait_input calls count: receive() found its byte already due.
  EXPECT_EQ(p.waits, 2);

  p.push("z", clock.monotonic_ms() + 700);
  EXPECT_EQ(p.receive(), 'z') << "receive waits for a byte still to come";
  EXPECT_EQ(clock.monotonic_ms() - start, 3700);
  EXPECT_EQ(p.receive(), 0) << "nothing will come";
}

TEST(FakePort, FarEndHookAndCarrierDrop) {
  FakePort p;
  // The hook runs as a byte is sent, so the far end's reply is queued for the receive() below.
  p.on_send = [&](uint8_t b) {
    if (b == 0xA7) p.push("\xE6");
  };
  // The third byte, 'y', reaches the limit. The 'z' after it in the same write is still recorded
  // and counted, and emptying the record with take_sent leaves sent_count at 4.
  p.drop_carrier_after = 3;
  p.send('x');
  p.send(0xA7);
  EXPECT_TRUE(p.carrier());
  EXPECT_EQ(p.receive(), 0xE6);
  const uint8_t more[] = {'y', 'z'};
  p.write(more, 2);
  EXPECT_FALSE(p.carrier());
  EXPECT_EQ(p.take_sent(), "x\xA7yz");
  EXPECT_EQ(p.sent, "");
  EXPECT_EQ(p.sent_count, 4);
}

TEST(IdleWait, SleepsToTheNextWholeSecondOrTheFirstInput) {
  FakeClock clock(5000);
  FakePort p(&clock);
  FakeKeyboard k;
  std::string console;
  auto s = make_memory_screen(&console);
  // idle_wait takes no arguments and works on whatever is installed here. These are locals, so
  // they are uninstalled at the end, before they go out of scope.
  use_clock(&clock);
  use_port(&p);
  use_keyboard(&k);
  use_screen(s.get());

  // The clock starts at 5000000 ms. From 5000250 the wait lasts 750 ms; from exactly 5001000 it
  // lasts a full second, not zero.
  clock.advance_ms(250);
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5001000);
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5002000);
  p.push("x", clock.monotonic_ms() + 300);
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5002300) << "input ends the wait";
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5002300) << "a waiting byte: no wait at all";
  // Takes the 'x' away, so that only the key can end the next wait.
  p.receive();
  k.type("q");
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5002300) << "a waiting key: no wait either";

  use_clock(nullptr);
  use_port(nullptr);
  use_keyboard(nullptr);
  use_screen(nullptr);
}

// wait_past: at once for a second gone by; leave_waiting: the next wait
// ends only for a byte that is new; every wait is counted.
TEST(IdleWait, PastSecondsAndInputLeftWaiting) {
  FakeClock clock(5000);
  FakePort p(&clock);
  FakeKeyboard k;
  std::string console;
  auto s = make_memory_screen(&console);
  use_clock(&clock);
  use_port(&p);
  use_keyboard(&k);
  use_screen(s.get());

  // The count runs on across tests in one process, so only differences from this start value are
  // checked.
  uint64_t count = wait_count();
  clock.advance_ms(1200);
  wait_past(5000);
  EXPECT_EQ(clock.wall_ms(), 5001200) << "the second after 5000 has begun";
  // Second 5001 is still running at 5001200, so this wait lasts the remaining 800 ms.
  wait_past(5001);
  EXPECT_EQ(clock.wall_ms(), 5002000);
  EXPECT_EQ(wait_count(), count + 2);

  p.push("x");
  leave_waiting(true);
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5003000) << "the waiting byte does not end it";
  // 'x' is still unread, so two bytes are queued once 'y' comes due 400 ms into the wait.
  p.push("y", clock.monotonic_ms() + 400);
  leave_waiting(true);
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5003400) << "a new byte does";
  // No leave_waiting before this one, so the unread bytes end it at once.
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5003400) << "left once only";
  k.type("q");
  leave_waiting(true);
  idle_wait();
  EXPECT_EQ(clock.wall_ms(), 5004000) << "nor does a waiting key";
  // Two wait_past and four idle_wait calls, including the two that returned without time passing.
  EXPECT_EQ(wait_count(), count + 6);

  use_clock(nullptr);
  use_port(nullptr);
  use_keyboard(nullptr);
  use_screen(nullptr);
}

TEST(NullPort, NoCarrierNothingReceivedAndWaitsPassTime) {
  FakeClock clock(100);
  // The port installed by nullptr is given no clock of its own, so its wait moves the installed
  // one: 100000 + 700 ms.
  use_clock(&clock);
  use_port(nullptr);
  Port& p = port();
  EXPECT_FALSE(p.carrier());
  EXPECT_FALSE(p.byte_waiting());
  EXPECT_EQ(p.receive(), 0);
  p.send('x');
  EXPECT_FALSE(p.wait_input(700, -1));
  EXPECT_EQ(clock.monotonic_ms(), 100700);
  use_clock(nullptr);
}
