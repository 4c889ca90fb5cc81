// The idle loop pass by pass: F1, the connection byte, dropped bytes,
// maintenance, the port refresh; and the clock text.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>

#include "host/core/startup.h"
#include "host/data/config.h"
#include "host/data/host_state.h"
#include "host/term/input.h"
#include "host/term/local_screen.h"
#include "tests/host/support/spine_fixture.h"

namespace {

using spine_test::SpineTest;

// A port whose waits do not end on the dot: each ends `drift(end)` ms
// after (or, when negative, before) the time it was due to end, `end`
// being that time in fake-clock milliseconds. An early wait still lasts
// at least a millisecond.
class DriftingPort : public platform::FakePort {
 public:
  explicit DriftingPort(platform::FakeClock* c) : FakePort(c), clock_(c) {}
  std::function<int64_t(int64_t)> drift = [](int64_t) { return 0; };
  bool wait_input(int timeout_ms, int fd) override { return drifted(timeout_ms, fd, false); }
  bool wait_new_input(int timeout_ms, int fd) override { return drifted(timeout_ms, fd, true); }

 private:
  bool drifted(int timeout_ms, int fd, bool only_new) {
    int64_t d = drift(clock_->monotonic_ms() + timeout_ms);
    int t = timeout_ms;
    if (d < 0) t = static_cast<int>(std::max<int64_t>(1, timeout_ms + d));
    bool r = only_new ? FakePort::wait_new_input(t, fd) : FakePort::wait_input(t, fd);
    if (d > 0) clock_->advance_ms(d);
    return r;
  }
  platform::FakeClock* clock_;
};

// The clock texts the host drew on the console, in order.
std::vector<std::string> clock_texts(const std::string& console) {
  static const std::string at = "\x1b[0;70H\x1b[0;30;47m";
  std::vector<std::string> texts;
  for (size_t i = console.find(at); i != std::string::npos; i = console.find(at, i + 1))
    texts.push_back(console.substr(i + at.size(), 11));
  return texts;
}

class IdleLoop : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    sessions = 0;
    commands.clear();
    host::hooks.run_session = [] {
      ++sessions;
      host::in_session = true;
      host::current_menu_set = 4;
      std::snprintf(host::status_user, sizeof host::status_user, "%s", "The Caller");
    };
    host::hooks.run_program = [](const char* command) {
      commands.push_back(command);
      return 0;
    };
    host::load_config();
    host::set_window_top(1);
    host::node = 1;
    host::baud = 2400;
    host::comport = 1;
    std::snprintf(host::status_user, sizeof host::status_user, "System");
    host::draw_status_bar();
    host::clear_window();
    clock.set_time_of_day(10, 0, 0);
    host::last_tick = static_cast<int32_t>(clock.now());
  }
  // The time of day, with the port-refresh timer just restarted.
  void set_time(int h, int m, int sec) {
    clock.set_time_of_day(h, m, sec);
    host::last_tick = static_cast<int32_t>(clock.now());
  }
  static inline int sessions = 0;
  static inline std::vector<std::string> commands;
};

TEST_F(IdleLoop, F1FromTheKeyboardOrThePortEnds) {
  keyboard.type(std::string("\0\x3b", 2));
  EXPECT_FALSE(host::idle_pass());
  port.push(std::string("\0\x3b", 2));
  EXPECT_FALSE(host::idle_pass());
  EXPECT_EQ(sessions, 0);
}

TEST_F(IdleLoop, OtherBytesAreReadAndDropped) {
  keyboard.type(std::string("\0\x3c", 2));  // F2
  EXPECT_TRUE(host::idle_pass());
  EXPECT_TRUE(keyboard.keys.empty());
  port.push("a;\xA7");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host::idle_pass());
  EXPECT_FALSE(port.byte_waiting());
  EXPECT_EQ(sessions, 0);
  EXPECT_EQ(port.sent, "");
  // An extended key whose scan code comes from the other source.
  keyboard.type(std::string("\0", 1));
  port.push("\x3b");
  EXPECT_FALSE(host::idle_pass());
}

TEST_F(IdleLoop, ConnectionByteRunsTheSessionSteps) {
  fs::create_directory(dir_ / "NODE1");
  for (int from_port = 0; from_port < 2; ++from_port) {
    SCOPED_TRACE(from_port);
    port.take_sent();
    if (from_port)
      port.push("\xA6");
    else
      keyboard.type("\xA6");
    EXPECT_TRUE(host::idle_pass());
    EXPECT_EQ(sessions, from_port + 1);
    EXPECT_EQ(port.sent, "\r\nCorvane Connection Established.....\r\n");
    EXPECT_FALSE(host::in_session);
    EXPECT_EQ(host::current_menu_set, 1);
    EXPECT_EQ(spine_test::read_file(dir_ / "NODE1" / "CORVANE.NAM"), std::string("The Caller") + std::string(11, '\0'));
    EXPECT_EQ(row(0).substr(0, 11), "The Caller ");
    int r, c;
    cursor(r, c);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(row(1), std::string(80, ' '));  // cleared after the session
  }
}

// A caller out of time leaves a byte unread; once the session is over the
// idle loop reads it at once instead of waiting for something new.
TEST_F(IdleLoop, InputLeftUnreadOutOfTimeCountsAgainAfterTheSession) {
  host::hooks.run_session = [] {
    host::in_session = true;
    host::caller.time = 0;
    EXPECT_FALSE(host::key_ready());
  };
  port.push("\xA6z");
  EXPECT_TRUE(host::idle_pass());
  ASSERT_TRUE(port.byte_waiting());
  int64_t before = clock.monotonic_ms();
  EXPECT_TRUE(host::idle_pass());
  EXPECT_FALSE(port.byte_waiting());
  EXPECT_EQ(clock.monotonic_ms(), before);
}

TEST_F(IdleLoop, ConnectionMessageUsesTheTextColour) {
  host::caller.graphics = 1;
  host::config.text_color = 4;
  port.push("\xA6");
  host::idle_pass();
  EXPECT_EQ(port.sent, "\r\n\x1b[0;1;33;40mCorvane Connection Established.....\r\n");
}

TEST_F(IdleLoop, MaintenanceOnNodeOneAtTheTimeIgnoringCase) {
  ::setenv("COMSPEC", "/opt/dos/cmd", 1);
  std::snprintf(host::config.maint_time, sizeof host::config.maint_time, "13:00:00 PM");
  set_time(13, 0, 0);
  EXPECT_TRUE(host::idle_pass());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "/opt/dos/cmd /C MAINT.BAT");
  EXPECT_EQ(port.inits, 1);
  ASSERT_EQ(port.rates.size(), 1u);
  EXPECT_EQ(port.rates[0], 2400);

  // A batch file that returns within its second is not run again in that
  // second, nor after it.
  set_time(13, 0, 0);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 1u);
  set_time(13, 0, 1);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 1u);

  // The next day it runs again.
  clock.advance_ms(86'399'000);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 2u);

  // Another node never runs it (a day later, at the time).
  host::node = 2;
  clock.advance_ms(86'400'000);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 2u);

  // The twelve-hour reading never matches.
  host::node = 1;
  std::snprintf(host::config.maint_time, sizeof host::config.maint_time, "01:00:00 pm");
  clock.advance_ms(86'400'000);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 2u);
  ::unsetenv("COMSPEC");
}

TEST_F(IdleLoop, MaintenanceTimeFieldWithoutTerminator) {
  std::memset(host::config.maint_time, 'x', sizeof host::config.maint_time);
  EXPECT_TRUE(host::idle_pass());
  EXPECT_TRUE(commands.empty());
}

TEST_F(IdleLoop, MaintenanceCommandWithoutComspecIsOurCommandProcessor) {
  ::unsetenv("COMSPEC");
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(host::maintenance_command(), (self.parent_path() / "command-processor").string() + " /C MAINT.BAT");
}

TEST_F(IdleLoop, PortRefreshStrictlyAfterThreeHundredQuietSeconds) {
  int32_t start = host::last_tick;
  clock.set_seconds(start + 300);
  host::idle_pass();
  EXPECT_EQ(port.deinits, 0);
  clock.set_seconds(start + 301);
  host::idle_pass();
  EXPECT_EQ(port.deinits, 1);
  EXPECT_EQ(port.inits, 1);
  ASSERT_EQ(port.rates.size(), 1u);
  EXPECT_EQ(port.rates[0], 2400);
  // One second of wait between the hand-over and the new start.
  EXPECT_GE(host::last_tick, start + 302);
  EXPECT_EQ(host::last_tick, static_cast<int32_t>(clock.now()));
}

TEST_F(IdleLoop, QuietPassesGiveTheSliceAway) {
  int waits = port.waits;
  int64_t start = clock.monotonic_ms();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(host::idle_pass());
  EXPECT_GE(port.waits - waits, 5);
  EXPECT_GE(clock.monotonic_ms() - start, 4000);  // each pass waits for the next second
}

// Waits that end late, by a millisecond or by a second and a half: the
// maintenance time is met once all the same, since each pass looks at
// every second after the one the pass before it read.
TEST_F(IdleLoop, MaintenanceTimeIsMetWhenPassesComeLate) {
  std::snprintf(host::config.maint_time, sizeof host::config.maint_time, "13:00:00 pm");
  struct Case {
    const char* name;
    int64_t each_wait;  // ms every wait ends late
    int64_t at_maint;   // ms more for the wait due to end at the maintenance second
    int64_t before;     // ms more for the wait due to end the second before it
  };
  const Case cases[] = {
      {"on the dot", 0, 0, 0},
      {"every wait a millisecond late", 1, 0, 0},
      {"the pass of the maintenance second 1.5 s late", 0, 1500, 0},
      {"the pass before it 1.5 s late", 0, 0, 1500},
      {"a millisecond late, and 1.5 s at the maintenance second", 1, 1500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands.clear();
    set_time(12, 59, 50);
    int64_t maint_ms = (clock.now() + 10) * 1000;
    DriftingPort late(&clock);
    late.drift = [&](int64_t end) {
      int64_t d = c.each_wait;
      if (end == maint_ms) d += c.at_maint;
      if (end == maint_ms - 1000) d += c.before;
      return d;
    };
    platform::use_port(&late);
    while (clock.monotonic_ms() < maint_ms + 10'000) ASSERT_TRUE(host::idle_pass());
    platform::use_port(&port);
    EXPECT_EQ(commands.size(), 1u);
  }
}

// A simulated idle minute with waits that end a little late, a little
// early or 400 ms late, and stray bytes arriving in the middle of seconds:
// every second is drawn, once and in order.
TEST_F(IdleLoop, EverySecondOfAnIdleMinuteIsDrawnOnce) {
  DriftingPort port2(&clock);
  int waits = 0;
  port2.drift = [&](int64_t) -> int64_t {
    switch (waits++ % 6) {
      case 0: return 1;
      case 1: return -1;
      case 3: return 400;
      default: return 0;
    }
  };
  platform::use_port(&port2);
  int64_t start = clock.monotonic_ms();  // 10:00:00.000
  for (int64_t at : {7'300, 21'650, 40'020, 40'990, 59'400}) port2.push("z", start + at);
  console.clear();
  while (clock.monotonic_ms() < start + 60'000) ASSERT_TRUE(host::idle_pass());
  platform::use_port(&port);

  std::vector<std::string> expected;
  for (int sec = 0; sec < 60; ++sec) {
    char text[16];
    std::snprintf(text, sizeof text, "10:00:%02d am", sec);
    expected.push_back(text);
  }
  std::vector<std::string> drawn = clock_texts(console);
  if (drawn.size() > 60) drawn.resize(60);  // the last pass may draw 10:01:00
  EXPECT_EQ(drawn, expected);
  EXPECT_FALSE(port2.byte_waiting());
}

// A screen written to a file: an idle hour adds nothing to it after the
// first clock (the maintenance time is still met); the bar after a session
// brings the clock once more.
TEST_F(IdleLoop, OffATerminalTheClockComesOnlyWithTheBar) {
  std::string file;
  std::unique_ptr<platform::Screen> off = platform::make_memory_screen(&file, false);
  platform::use_screen(off.get());
  fs::create_directory(dir_ / "NODE1");
  std::snprintf(host::config.maint_time, sizeof host::config.maint_time, "10:30:00 am");
  host::draw_status_bar();
  int64_t start = clock.monotonic_ms();  // 10:00:00.000
  while (clock.monotonic_ms() < start + 3'600'000) ASSERT_TRUE(host::idle_pass());
  EXPECT_EQ(clock_texts(file), std::vector<std::string>{"10:00:00 am"});
  EXPECT_EQ(commands.size(), 1u) << "the maintenance at 10:30";
  size_t idle_size = file.size();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(host::idle_pass());
  EXPECT_EQ(file.size(), idle_size);

  port.push("\xA6");
  ASSERT_TRUE(host::idle_pass());
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(host::idle_pass());
  std::vector<std::string> drawn = clock_texts(file);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[1], "11:00:05 am");
  platform::use_screen(screen.get());
}

TEST(TimeString, HoursAreNotReduced) {
  platform::FakeClock clock;
  platform::use_clock(&clock);
  struct Case {
    int h, m, s;
    const char* text;
  };
  const Case cases[] = {
      {13, 5, 9, "13:05:09 pm"},   {0, 30, 0, "00:30:00 am"},   {12, 0, 0, "12:00:00 pm"},
      {11, 59, 59, "11:59:59 am"}, {23, 59, 59, "23:59:59 pm"}, {0, 0, 0, "00:00:00 am"},
  };
  for (const Case& c : cases) {
    clock.set_time_of_day(c.h, c.m, c.s);
    EXPECT_STREQ(host::time_string(), c.text);
  }
  platform::use_clock(nullptr);
}

}  // namespace
