// Wrong answers at the sysop password prompts: the wait after each, which
// doubles within a session, the line on standard error, the third wrong
// answer ending the session, and a caller who hangs up during the wait.
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/data/password_strikes.h"
#include "host/term/port_driver.h"
#include "tests/host/support/session_fixture.h"

namespace {

using namespace session_test;

int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string header() { return std::string("\x1b[2J") + T + "Header\r\n\r\n" + OFF; }

class SysopPassword : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    std::snprintf(host::system_password, sizeof host::system_password, "Secret");
    start_ms = clock.monotonic_ms();
  }
  // One session, its standard error caught.
  std::string run(const std::string& keys) {
    typing.push_back(keys);
    testing::internal::CaptureStderr();
    host::run_session();
    return testing::internal::GetCapturedStderr();
  }
  // Milliseconds from the start to each place `text` was sent.
  std::vector<int64_t> sent_times(const std::string& text) const {
    std::vector<int64_t> times;
    for (size_t at = port.sent.find(text); at != std::string::npos; at = port.sent.find(text, at + 1))
      times.push_back(sent_at[at] - start_ms);
    return times;
  }
  static std::string log_line(const char* command, const char* name, const char* time, int n) {
    return std::string("corvane: node 1: wrong sysop password for ") + command + " from \"" + name +
           "\" at 2025-12-22 " + time + " (" + std::to_string(n) + " of 3)\n";
  }
  int64_t start_ms = 0;
};

TEST(PasswordWait, ThreeSecondsDoublingUpToThirty) {
  const int expected[] = {3, 6, 12, 24, 30, 30, 30};
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(host::password_wait_seconds(n), expected[n - 1]) << n;
  EXPECT_EQ(host::password_wait_seconds(1000), 30);
}

// A right answer between them neither waits nor starts the count again;
// the third wrong answer, whichever prompt, waits and then hands the
// caller back as Q does, and what was typed after it is never read.
TEST_F(SysopPassword, EachWrongAnswerWaitsLongerAndTheThirdEndsTheSession) {
  caller_is("Jos\x82", 1);  // the PC's e acute
  std::string err =
      run("DOS\rsecret!\r"         // 1: silent, any case would do
          "PRINTFILE\rSecret\r\r"  // right: no wait, no line
          "PRINTFILE\rsecret\r"    // 2: the case counts here
          "*\rguess\r"             // 3
          "Q\r");
  EXPECT_EQ(err, log_line("DOS", "Jos\u00e9", "10:40:00", 1) + log_line("PRINTFILE", "Jos\u00e9", "10:40:03", 2) +
                     log_line("*", "Jos\u00e9", "10:40:09", 3));
  // The menu comes back 3 s after the first failure, at once after the
  // right answer, 6 s after the second; the end byte 12 s after the third
  // and the second of the goodbye.
  EXPECT_EQ(sent_times(header()), (std::vector<int64_t>{0, 3000, 3000, 9000}));
  EXPECT_EQ(sent_times("\xE5"), (std::vector<int64_t>{22000}));
  const std::string end = std::string("\r\n\r\n") + T + "Invalid password." + OFF + "\r\n\r\n" + "\r\n" + T +
                          "Returning you to the bbs.......\r\n" + OFF + "\xE5";
  ASSERT_GE(port.sent.size(), end.size());
  EXPECT_EQ(port.sent.substr(port.sent.size() - end.size()), end);
  EXPECT_EQ(sent_times("Returning you").size(), 1u);
  EXPECT_TRUE(spawner.runs.empty());
}

// The wait watches the line: a caller gone during it ends the session at
// once, without the end byte and without the menu again.
TEST_F(SysopPassword, CallerWhoHangsUpDuringTheWaitEndsTheSession) {
  caller_is("Ann", 1);
  port.drop_carrier_at_ms = start_ms + 1500;
  std::string err = run("DOS\rwrong\r");
  EXPECT_EQ(err, log_line("DOS", "Ann", "10:40:00", 1));
  EXPECT_LT(clock.monotonic_ms() - start_ms, 2000);
  EXPECT_EQ(sent_times(header()).size(), 1u);
  EXPECT_EQ(port.sent.find('\xE5'), std::string::npos);
}

// A caller gone while typing the password has given no answer: nothing is
// logged, nothing waits.
TEST_F(SysopPassword, CallerGoneDuringTheEntryIsNoWrongAnswer) {
  caller_is("Ann", 1);
  drop_on_byte = ':';  // the line goes as the prompt's colon is sent
  std::string err = run("!\rSecre");
  EXPECT_NE(port.sent.find("Password\r\n" + std::string(B) + ":"), std::string::npos);
  EXPECT_EQ(err, "");
  EXPECT_EQ(clock.monotonic_ms(), start_ms);
}

// Each session starts with no failures and the shortest wait.
TEST_F(SysopPassword, TheCountAndTheWaitStartAfreshWithEachSession) {
  caller_is("Ann", 1);
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    port.sent.clear();
    sent_at.clear();
    start_ms = clock.monotonic_ms();
    std::string err = run("DOS\rx\r!\ry\rQ\r");
    EXPECT_EQ(err.find("(3 of 3)"), std::string::npos);
    EXPECT_NE(err.find("(2 of 3)"), std::string::npos);
    EXPECT_EQ(sent_times(header()), (std::vector<int64_t>{0, 3000, 9000}));
    ASSERT_EQ(sent_times("\xE5").size(), 1u);
    // As the idle loop leaves things after a session.
    host::in_session = false;
    host::carrier_gone = false;
    port.carrier_on = true;
  }
}

// The wrong answers of every visit under a name count for the day, on
// every node (the count lies beside the data files): at the day's bound
// the sysop prompts are refused to that name, without a prompt and with
// a line on standard error, the lines of a flood of refusals cut to a few
// and a count; another caller is still asked, and a day after the first
// failure the name is asked again.
TEST_F(SysopPassword, TheDaysWrongAnswersUnderANameRefuseThePrompts) {
  auto visit = [&](const char* name, const std::string& keys) {
    caller_is(name, 1);
    port.sent.clear();
    std::string err = run(keys);
    host::in_session = false;
    host::carrier_gone = false;
    port.carrier_on = true;
    return err;
  };
  std::string err;
  for (int v = 0; v < 3; ++v) err += visit("Sam", "DOS\rx\r!\ry\r*\rz\r");
  EXPECT_EQ(occurrences(err, "wrong sysop password for"), 9) << err;
  EXPECT_EQ(occurrences(err, "\"Sam\" has given 9 wrong sysop passwords within a day"), 1) << err;
  EXPECT_NE(read_file(dir_ / "PWFAILS.DAT").find(" 9 Sam\n"), std::string::npos);

  std::string keys;
  for (int i = 0; i < 7; ++i) keys += "DOS\r";
  err = visit("SAM", keys + "PRINTFILE\rSecret\rQ\r");
  EXPECT_EQ(port.sent.find("Password"), std::string::npos) << "no prompt at all";
  EXPECT_EQ(port.sent.find("Filename?"), std::string::npos);
  EXPECT_EQ(occurrences(err, "sysop prompt for DOS refused to \"SAM\" at 2025-12-22 "), 5) << err;
  EXPECT_EQ(occurrences(err, "refused"), 5) << err;
  EXPECT_EQ(err.find("wrong sysop password for"), std::string::npos) << "a refusal is no wrong answer: " << err;

  clock.advance_ms(61000);  // the throttle's minute is over: the count of the rest
  err = visit("Sam", "DOS\rQ\r");
  EXPECT_NE(err.find("3 more refusals of the sysop prompts to \"SAM\" were not logged\n"), std::string::npos) << err;
  EXPECT_NE(err.find("sysop prompt for DOS refused to \"Sam\""), std::string::npos) << err;

  visit("Ann", "PRINTFILE\rSecret\r\rQ\r");
  EXPECT_NE(port.sent.find("Filename?"), std::string::npos) << "another caller is still asked";

  clock.advance_ms(host::PASSWORD_DAY_SECONDS * 1000);
  visit("Sam", "PRINTFILE\rSecret\r\rQ\r");
  EXPECT_NE(port.sent.find("Filename?"), std::string::npos) << "a day later Sam is asked again";
}

}  // namespace
