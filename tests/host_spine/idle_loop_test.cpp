// The idle loop pass by pass: F1, the connection byte, dropped bytes,
// maintenance, the port refresh; and the clock text.
#include <cstdlib>
#include <string>
#include <vector>

#include "host/core/startup.h"
#include "host/data/config.h"
#include "host/term/local_screen.h"
#include "spine_fixture.h"

namespace {

using spine_test::SpineTest;

// Runs host::idle_pass one pass at a time on fake devices and checks what a pass does with a
// waiting byte, the maintenance time and a long quiet spell; a false result ends the loop. The
// session and program hooks are replaced by lambdas that only record their calls. These capture
// nothing, so the counters are static and SetUp must reset them for each test. Clock and last_tick
// are set together, as the port refresh depends on their difference.
class IdleLoop : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    sessions = 0;
    commands.clear();
    // Leaves the session flag, a changed menu set and a caller's name behind, so the tests can see
    // what the pass resets and what it keeps.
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
    // Loaded before the settings below, so that they hold over whatever it brings.
    host::load_config();
    host::set_window_top(1);
    host::node = 1;
    host::baud = 2400;
    host::comport = 1;
    std::snprintf(host::status_user, sizeof host::status_user, "System");
    // The bar shows status_user, so the name is set first.
    host::draw_status_bar();
    host::clear_window();
    clock.set_time_of_day(10, 0, 0);
    host::last_tick = static_cast<int32_t>(clock.now());
  }
  // The time of day, with the port-refresh timer just restarted.
  void set_time(int h, int m, int sec) {
    clock.set_time_of_day(h, m, sec);
    // Without this, a jump from 10:00 to 13:00 would count as 10800 quiet seconds and set off the
    // port refresh as well.
    host::last_tick = static_cast<int32_t>(clock.now());
  }
  static inline int sessions = 0;
  static inline std::vector<std::string> commands;
};

TEST_F(IdleLoop, F1FromTheKeyboardOrThePortEnds) {
  // F1 arrives as a zero and then scan code 3Bh. The length is given because the string would
  // otherwise end at the zero.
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
  // The semicolon is 3Bh, the same value as the F1 scan code, but without a zero before it it must
  // not end the loop.
  port.push("a;\xA7");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host::idle_pass());
  EXPECT_FALSE(port.byte_waiting());
  EXPECT_EQ(sessions, 0);
  EXPECT_EQ(port.sent, "");
  // An extended key whose scan code comes from the other source.
  keyboard.type(std::string("\0", 1));
  // The zero waits at the keyboard and the scan code at the port; the pass must still join them
  // into F1.
  port.push("\x3b");
  EXPECT_FALSE(host::idle_pass());
}

TEST_F(IdleLoop, ConnectionByteRunsTheSessionSteps) {
  // The pass writes the caller's name into this directory, as checked below.
  fs::create_directory(dir_ / "NODE1");
  for (int from_port = 0; from_port < 2; ++from_port) {
    SCOPED_TRACE(from_port);
    port.take_sent();
    if (from_port)
      port.push("\xA6");
    else
      keyboard.type("\xA6");
    EXPECT_TRUE(host::idle_pass());
    // The counter is not reset between the two rounds, hence the round number plus one.
    EXPECT_EQ(sessions, from_port + 1);
    EXPECT_EQ(port.sent, "\r\nCorvane Connection Established.....\r\n");
    EXPECT_FALSE(host::in_session);
    EXPECT_EQ(host::current_menu_set, 1);
    // The file holds the whole 21-byte name field: 10 characters and 11 zeros.
    EXPECT_EQ(spine_test::read_file(dir_ / "NODE1" / "CORVANE.NAM"),
              std::string("The Caller") + std::string(11, '\0'));
    EXPECT_EQ(row(0).substr(0, 11), "The Caller ");
    int r, c;
    cursor(r, c);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(row(1), std::string(80, ' '));  // cleared after the session
  }
}

TEST_F(IdleLoop, ConnectionMessageUsesTheTextColour) {
  host::caller.graphics = 1;
  // Colour 4 gives the same sequence as ^4 in markup, and it goes out after the first line break.
  host::config.text_color = 4;
  port.push("\xA6");
  host::idle_pass();
  EXPECT_EQ(port.sent, "\r\n\x1b[0;1;33;40mCorvane Connection Established.....\r\n");
}

TEST_F(IdleLoop, MaintenanceOnNodeOneAtTheTimeIgnoringCase) {
  ::setenv("COMSPEC", "/opt/dos/cmd", 1);
  // The clock text ends in a small "pm", so this matches only when case is ignored.
  std::snprintf(host::config.maint_time, sizeof host::config.maint_time, "13:00:00 PM");
  set_time(13, 0, 0);
  EXPECT_TRUE(host::idle_pass());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "/opt/dos/cmd /C MAINT.BAT");
  // A maintenance run also opens the port again and sets its rate from host::baud.
  EXPECT_EQ(port.inits, 1);
  ASSERT_EQ(port.rates.size(), 1u);
  EXPECT_EQ(port.rates[0], 2400);

  // Within the same second it runs again; after it, not.
  set_time(13, 0, 0);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 2u);
  set_time(13, 0, 1);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 2u);

  // Another node never runs it.
  host::node = 2;
  set_time(13, 0, 0);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 2u);

  // The twelve-hour reading never matches.
  host::node = 1;
  // The clock text keeps the 24-hour number, so one in the afternoon reads "13:00:00 pm" and
  // differs from this.
  std::snprintf(host::config.maint_time, sizeof host::config.maint_time, "01:00:00 pm");
  set_time(13, 0, 0);
  host::idle_pass();
  EXPECT_EQ(commands.size(), 2u);
  ::unsetenv("COMSPEC");
}

TEST_F(IdleLoop, MaintenanceTimeFieldWithoutTerminator) {
  // No zero byte anywhere, so the comparison has to stop at the field's own size.
  std::memset(host::config.maint_time, 'x', sizeof host::config.maint_time);
  EXPECT_TRUE(host::idle_pass());
  EXPECT_TRUE(commands.empty());
}

TEST_F(IdleLoop, MaintenanceCommandWithoutComspecIsOurCommandProcessor) {
  ::unsetenv("COMSPEC");
  // The link names the running test program; the command processor is expected in the same
  // directory.
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(host::maintenance_command(),
            (self.parent_path() / "command-processor").string() + " /C MAINT.BAT");
}

TEST_F(IdleLoop, PortRefreshStrictlyAfterThreeHundredQuietSeconds) {
  int32_t start = host::last_tick;
  // Exactly 300 seconds is not enough; the refresh comes at 301.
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
  // Five passes make only four full seconds certain, since the first may begin partway through
  // one.
  EXPECT_GE(clock.monotonic_ms() - start, 4000);  // each pass waits for the next second
}

TEST(TimeString, HoursAreNotReduced) {
  platform::FakeClock clock;
  platform::use_clock(&clock);
  struct Case { int h, m, s; const char* text; };
  // The suffix follows the hour, noon being pm and midnight am, while the hour itself stays 0 to
  // 23.
  const Case cases[] = {
      {13, 5, 9, "13:05:09 pm"}, {0, 30, 0, "00:30:00 am"}, {12, 0, 0, "12:00:00 pm"},
      {11, 59, 59, "11:59:59 am"}, {23, 59, 59, "23:59:59 pm"}, {0, 0, 0, "00:00:00 am"},
  };
  for (const Case& c : cases) {
    clock.set_time_of_day(c.h, c.m, c.s);
    EXPECT_STREQ(host::time_string(), c.text);
  }
  // The clock is local to this test, so it is unhooked before it goes out of scope.
  platform::use_clock(nullptr);
}

}  // namespace
