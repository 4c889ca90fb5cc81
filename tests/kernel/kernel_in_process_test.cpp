// The kernel in process on the fake clock: the registration's questions,
// and its timers: the login deadline and the prompt's, the daily minutes
// of a logged-in caller, and the redial of a host line's cable. Callers are one end of a socket pair each, taken
// onto a line as the listener takes them; what the caller would see is read
// from the other end. Nothing sleeps: time passes only when a test says so.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bbs/day_number.h"
#include "kernel/callers/caller_port.h"
#include "kernel/base/clock.h"
#include "kernel/front/front.h"
#include "kernel/lines/host_port.h"
#include "kernel/lines/lines.h"
#include "kernel/callers/penalties.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "kernel/front/users.h"
#include "kernel/rooms.h"
#include "platform/fake_clock.h"
#include "tests/kernel/running_kernel.h"

namespace {

constexpr uint16_t SERIAL_LINE = 2;  // its device is missing until a test makes it
constexpr uint16_t TCP_LINE = 3;     // its address never resolves

class KernelInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = kernel_test::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    platform::use_clock(&clock);
    kernel::reset_settings();
    kernel::settings.lines = 4;
    kernel::settings.host_lines = {{SERIAL_LINE, "serial:" + device()}, {TCP_LINE, "tcp:127.0.0.1:no-such-port"}};
    kernel::settings.programs = dir;  // no programs
    kernel::settings.minutes = 3;
    kernel::penalties.clear();
    std::string error;
    ASSERT_TRUE(kernel::users_open(dir + "/users.db", error)) << error;
    kernel::connect_rooms();
    ASSERT_TRUE(kernel::lines_setup(error)) << error;
    kernel::reset_tasks();
  }
  void TearDown() override {
    for (int fd : callers) close(fd);
    kernel::lines_teardown();
    kernel::hash_worker_stop();  // drops the jobs the front handed in
    kernel::users_close();
    kernel::reset_settings();
    kernel::penalties.clear();
    platform::use_clock(nullptr);
    std::filesystem::remove_all(dir);
  }

  std::string device() const { return dir + "/cable"; }

  // A caller connects; returns its line. The front greets it at once.
  uint16_t call() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    int line = kernel::caller_take_line(sv[0], "127.0.0.1:4000", "127.0.0.1", kernel::telnet_limits(), "", "caller");
    EXPECT_GE(line, 0);
    callers.push_back(sv[1]);
    kernel::front_start(static_cast<uint16_t>(line));
    return static_cast<uint16_t>(line);
  }

  // What the latest caller has been sent since the last look.
  std::string seen() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = recv(callers.back(), buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

  void type(uint16_t line, const std::string& keys) {
    kernel::caller_keys(line, reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
  }

  // The front's and the caller lines' timers at the clock's now; returns
  // when the front wants to be looked at again.
  int64_t front_timers() {
    int64_t next = INT64_MAX, ignored = INT64_MAX;
    kernel::front_timers(kernel::now_ms(), next);
    kernel::caller_timers(kernel::now_ms(), ignored);
    return next;
  }

  int64_t host_timers() {
    int64_t next = INT64_MAX;
    kernel::host_timers(kernel::now_ms(), next);
    return next;
  }

  // The password helper's answer, as the hash worker hands it over.
  void helper_answers(uint16_t line, bool verify, bool ok) {
    kernel::HashResult r;
    r.line = line;
    r.session = kernel::front_of(line).session;
    r.verify = verify;
    r.answered = true;
    r.ok = ok;
    r.hash = verify ? "" : "$argon2id$stand-in";
    kernel::front_hash_done(r);
  }

  // Registers Ann on the line, from the name prompt to the menu.
  void register_ann(uint16_t line) {
    type(line, "Ann\r");
    type(line, "Y");
    type(line, "secret1\r");
    type(line, "secret1\r");
    type(line, "Ann Q. Smith\rSalem\rOR\r06/15/1980\r555-1234\rN");
    ASSERT_EQ(kernel::front_of(line).step, kernel::FrontStep::checking);
    helper_answers(line, false, true);
  }

  // Ann, registered before, logs in on the line with her password.
  void log_in_ann(uint16_t line) {
    type(line, "Ann\r");
    ASSERT_EQ(kernel::front_of(line).step, kernel::FrontStep::password);
    type(line, "secret1\r");
    ASSERT_EQ(kernel::front_of(line).step, kernel::FrontStep::checking);
    helper_answers(line, true, true);
  }

  int minutes_used_by_ann() {
    kernel::UserRow u;
    EXPECT_TRUE(kernel::user_find("Ann", u));
    return u.minutes_used;
  }

  platform::FakeClock clock;
  std::string dir;
  std::vector<int> callers;
};

TEST_F(KernelInProcess, ARegistrationAnswerThatWillNotDoIsAskedAgain) {
  const std::string confirm = "No user of that name. Register as Bob (Y/N)? ";
  const struct {
    const char* keys;
    std::string seen;
  } steps[] = {
      {"Bob@vert\r", "Bob@vert\r\n\r\nA name may not hold '@': the doors use it for callers of other BBSes.\r\nName: "},
      {"Bob\r", "Bob\r\n" + confirm},
      {"xn", "n\r\nName: "},  // only Y or N answers
      {"Bob\r", "Bob\r\n" + confirm},
      {"Y", "Y\r\nChoose a password: "},
      {"abc\r", "\r\nA password has at least 4 characters.\r\nChoose a password: "},
      {"abcd\r", "\r\nThe password again: "},
      {"abce\r", "\r\nThe two differ.\r\nChoose a password: "},
      {"abcd\r", "\r\nThe password again: "},
      {"abcd\r", "\r\nReal name: "},
      {"  Bob B  \r", "  Bob B  \r\nCity: "},
      {"\r", "\r\nState: "},
      {"OR\r", "OR\r\nBirth date (MM/DD/YYYY): "},
      {"June 15\r", "June 15\r\nPlease give the date as MM/DD/YYYY: "},
      {"06-15-1980\r", "06-15-1980\r\nPhone number: "},
      {"555\r", "555\r\nANSI graphics (Y/N)? "},
      {"y", "y\r\n"},
  };
  uint16_t line = call();
  seen();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys);
    type(line, step.keys);
    EXPECT_EQ(seen(), step.seen);
  }
  ASSERT_EQ(kernel::front_of(line).step, kernel::FrontStep::checking);
  helper_answers(line, false, true);
  EXPECT_NE(seen().find("Welcome, Bob. You have 3 minutes left today.\r\n"), std::string::npos);
  kernel::UserRow u;
  ASSERT_TRUE(kernel::user_find("Bob", u));
  EXPECT_EQ(u.realname, "Bob B");
  EXPECT_EQ(u.city, "");
  EXPECT_EQ(u.state, "OR");
  EXPECT_EQ(u.birthdate, bbs::encode_day_number(1980, 6, 15));
  EXPECT_EQ(u.phone, "555");
  EXPECT_EQ(u.ansi, 1);
  EXPECT_EQ(u.hash, "$argon2id$stand-in");
}

TEST_F(KernelInProcess, TheLoginDeadlineAndThePromptsPassAtTheirMillisecond) {
  struct Case {
    int deadline_s;  // --login-deadline
    int prompt_s;    // --login-seconds
    int64_t key_at;  // ms after the connect a key is typed at the name prompt; 0: none
    int64_t ends_at;
    const char* why;
    const char* words;
  };
  const Case cases[] = {
      {30, 3600, 0, 30000, "login deadline", "\r\nThe login took too long; goodbye.\r\n"},
      // Typing does not move the deadline of the whole login...
      {30, 3600, 15000, 30000, "login deadline", "\r\nThe login took too long; goodbye.\r\n"},
      {3600, 20, 0, 20000, "no answer", "\r\nNo answer; goodbye.\r\n"},
      // ...but each key gives the prompt its full time again.
      {3600, 20, 15000, 35000, "no answer", "\r\nNo answer; goodbye.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why + std::string(" key at ") + std::to_string(c.key_at));
    kernel::settings.login_deadline = c.deadline_s;
    kernel::settings.login_seconds = c.prompt_s;
    const int64_t start = kernel::now_ms();
    uint16_t line = call();
    EXPECT_EQ(seen(), "\r\nWelcome to the BBS, line " + std::to_string(line) + ".\r\n\r\nName: ");
    if (c.key_at) {
      clock.advance_ms(c.key_at);
      front_timers();
      type(line, "A");
      EXPECT_EQ(seen(), "A");
    }
    clock.advance_ms(start + c.ends_at - 1 - kernel::now_ms());
    EXPECT_EQ(front_timers(), start + c.ends_at);
    EXPECT_FALSE(kernel::lines[line].ending);
    EXPECT_EQ(seen(), "");

    clock.advance_ms(1);
    front_timers();
    EXPECT_EQ(seen(), c.words);
    // The last words are out: the call is over and the line free again.
    EXPECT_EQ(kernel::lines[line].fd.get(), -1);
    EXPECT_TRUE(kernel::caller_line_free(line));
    close(callers.back());
    callers.pop_back();
  }
}

TEST_F(KernelInProcess, TheDailyMinutesTickOnTheClockAndComeBackTheNextDay) {
  kernel::settings.login_seconds = 86400;  // the menu waits all day for a key
  kernel::settings.login_deadline = 86400;
  uint16_t line = call();
  register_ann(line);
  ASSERT_TRUE(kernel::front_of(line).logged_in);
  EXPECT_NE(seen().find("Welcome, Ann. You have 3 minutes left today.\r\n"), std::string::npos);
  const int64_t logged_in = kernel::now_ms();
  EXPECT_EQ(kernel::lines[line].minutes_left, 3);

  // A minute of the call is counted at its end, not a millisecond before.
  clock.advance_ms(59999);
  EXPECT_EQ(front_timers(), logged_in + 60000);
  EXPECT_EQ(kernel::lines[line].minutes_left, 3);
  EXPECT_EQ(minutes_used_by_ann(), 0);
  clock.advance_ms(1);
  EXPECT_EQ(front_timers(), logged_in + 120000);
  EXPECT_EQ(kernel::lines[line].minutes_left, 2);
  EXPECT_EQ(minutes_used_by_ann(), 1);  // kept at once, not only at the hang-up

  clock.advance_ms(60000);
  front_timers();
  EXPECT_EQ(kernel::lines[line].minutes_left, 1);
  clock.advance_ms(59999);
  front_timers();
  EXPECT_FALSE(kernel::lines[line].ending);
  seen();
  clock.advance_ms(1);
  front_timers();
  EXPECT_EQ(seen(), "\r\nYour time for today is used up. Goodbye.\r\n");
  EXPECT_EQ(minutes_used_by_ann(), 3);
  EXPECT_EQ(kernel::lines[line].fd.get(), -1);

  // The same day there is nothing left...
  clock.advance_ms(3600 * 1000);
  line = call();
  seen();
  log_in_ann(line);
  front_timers();
  EXPECT_EQ(seen(), "Ann\r\nPassword: \r\n\r\nYou have used your time for today. Please call again tomorrow.\r\n");
  EXPECT_EQ(kernel::lines[line].fd.get(), -1);

  // ...and the next day the whole allowance again.
  clock.set_seconds(clock.now() + 86400);
  line = call();
  seen();
  log_in_ann(line);
  EXPECT_NE(seen().find("Welcome, Ann. You have 3 minutes left today.\r\n"), std::string::npos);
  EXPECT_EQ(kernel::lines[line].minutes_left, 3);
  EXPECT_EQ(minutes_used_by_ann(), 0);
}

TEST_F(KernelInProcess, ACableIsDialledAgainAfterItsPauseAndNotBefore) {
  struct Case {
    uint16_t line;
    int64_t pause_ms;
  };
  const Case cases[] = {{TCP_LINE, 2000}, {SERIAL_LINE, 5000}};
  const int64_t start = kernel::now_ms();
  kernel::host_ports_start();  // both fail: the device is missing, the port no number
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const kernel::HostPort& h = kernel::lines[c.line].host_port;
    EXPECT_EQ(h.failures, 1);
    EXPECT_EQ(h.redial_at, start + c.pause_ms);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const kernel::HostPort& h = kernel::lines[c.line].host_port;
    clock.advance_ms(start + c.pause_ms - 1 - kernel::now_ms());
    host_timers();
    EXPECT_EQ(h.failures, 1);
    clock.advance_ms(1);
    host_timers();
    EXPECT_EQ(h.failures, 2);
    EXPECT_EQ(h.redial_at, start + 2 * c.pause_ms);
  }

  // The device comes: the serial line is up at its next try, and when it
  // fails it waits its pause again.
  std::ofstream(device()).put('\0');
  const kernel::Line& serial = kernel::lines[SERIAL_LINE];
  clock.advance_ms(start + 10000 - 1 - kernel::now_ms());
  host_timers();
  EXPECT_FALSE(serial.up);
  clock.advance_ms(1);
  host_timers();
  EXPECT_TRUE(serial.up);
  EXPECT_EQ(serial.host_port.failures, 0);

  kernel::host_port_failed(SERIAL_LINE);
  EXPECT_FALSE(serial.up);
  EXPECT_EQ(serial.host_port.redial_at, kernel::now_ms() + 5000);
  clock.advance_ms(4999);
  host_timers();
  EXPECT_FALSE(serial.up);
  clock.advance_ms(1);
  host_timers();
  EXPECT_TRUE(serial.up);
}

}  // namespace
