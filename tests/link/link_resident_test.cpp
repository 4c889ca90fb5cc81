/*
 * Runs the link program against a fake kernel and checks what it sends, logs and leaves in its
 * line record between start and unload. A test queues steps such as the initialisation message, a
 * caller's request, host bytes or a stop; run() then drives the link through them, and the checks
 * read the kernel's messages, trace and records. Steps play in the order they were queued, so a
 * step that looks at a record sees what the earlier ones led to. The link's state is global, so a
 * test that starts the link again on a fresh kernel resets that state first.
 */
#include <gtest/gtest.h>

#include "link/link_output.h"
#include "tests/link/link_fixture.h"

namespace pellomir {
namespace {

using Resident = LinkFixture;

// The stop (type 8) arrives on channel 1, where the link is still waiting for its initialisation
// message. No init() is queued, so the link must leave without announcing itself, switching the
// control output or claiming its record.
TEST_F(Resident, StopDuringTheInitialisationWaitEndsBeforeAnything) {
  then([](fake::FakeKernel& k) { k.post_header(1, 8, 0); });
  EXPECT_TRUE(run());
  EXPECT_TRUE(k.sent.empty());
  EXPECT_TRUE(k.control.empty());
  EXPECT_EQ(k.activity(OWN), "");
  EXPECT_EQ(k.lines[OWN].status.get(), 0);
}

TEST_F(Resident, WaitsForTypeSevenPassingOtherMessages) {
  then([](fake::FakeKernel& k) { k.post_header(1, 1, 0); });
  then_nothing();
  then([](fake::FakeKernel& k) { k.post_init(0); });
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(k.sent_to(0).front().type(), 19);
  // Zero left on channel 1 means the type 1 message was taken off and dropped, not put back for
  // somebody else.
  EXPECT_EQ(k.waiting(1), 0u);
}

TEST_F(Resident, AnnouncesPausesAdvertisesAndLogs) {
  // The fill makes any byte the link forgets to write show up in the ten-byte comparison below.
  std::memset(k.lines[OWN].activity, 'X', 10);
  bbs::LineRecord at_control{};
  int slept_at_control = -1;
  k.observer = [&](fake::FakeKernel& k, const std::string& e) {
    // Only the first switch-off is captured; the guard keeps a later one from replacing the copy
    // of the record and the time slept.
    if (e == "control 4 0" && slept_at_control < 0) {
      at_control = k.lines[OWN];
      slept_at_control = slept_ms();
    }
  };
  init();
  then_stop();
  EXPECT_TRUE(run());

  auto to_kernel = k.sent_to(0);
  ASSERT_EQ(to_kernel.size(), 5u);
  EXPECT_EQ(to_kernel[0].type(), 19);
  EXPECT_EQ(to_kernel[0].line(), OWN);
  EXPECT_EQ(to_kernel[0].bytes.size(), 4u);
  EXPECT_EQ(to_kernel[1].type(), 18);
  EXPECT_EQ(to_kernel[1].line(), 0);
  EXPECT_EQ(to_kernel[1].text(), "Pellomire v1.7 active on line 4.");
  // A text message is four header bytes, the text and one byte more: 32 characters give the length
  // 37 seen in the trace below.
  EXPECT_EQ(to_kernel[1].bytes.size(), to_kernel[1].text().size() + 5);

  // The record is complete when the control output goes off, after the pause.
  EXPECT_EQ(slept_at_control, 250);
  EXPECT_EQ(at_control.status.get(), 26);
  EXPECT_EQ(at_control.resident.get(), 1);
  // The name ends with a zero at index 7 and the letter stands at index 8, so the name still reads
  // as a plain C string.
  EXPECT_EQ(0, std::memcmp(at_control.activity, "Pellmir\0A\0", 10));
  EXPECT_TRUE(in_order({"msg 0 type 19 line 4 len 4", "control 4 0", "msg 0 type 18 line 0 len 37"}));
}

TEST_F(Resident, UnloadReportsAndEnds) {
  init();
  then_stop();
  EXPECT_TRUE(run());
  auto to_kernel = k.sent_to(0);
  // Start accounts for two messages (19, 18) and unloading for three: 20, the log text, then 0.
  // Type 0 has to be the very last thing in the trace.
  ASSERT_EQ(to_kernel.size(), 5u);
  EXPECT_EQ(to_kernel[2].type(), 20);
  EXPECT_EQ(to_kernel[2].line(), OWN);
  EXPECT_EQ(to_kernel[2].bytes.size(), 4u);
  EXPECT_EQ(to_kernel[3].text(), "Pellomire in line 4 removed from memory at 13:05:09 pm.");
  EXPECT_EQ(to_kernel[4].type(), 0);
  EXPECT_EQ(to_kernel[4].line(), OWN);
  EXPECT_EQ(to_kernel[4].bytes.size(), 4u);
  EXPECT_EQ(k.trace.back(), "msg 0 type 0 line 4 len 4");
}

TEST(TimeText, HourIsNotReduced) {
  struct Case {
    platform::LocalTime t;
    const char* text;
  };
  // The hour stays on the 24-hour clock and the suffix is added to it, so 13 gives "13 ... pm".
  // Midnight is "00 am" and noon is the first "pm".
  const Case cases[] = {{{2026, 1, 1, 13, 5, 9}, "13:05:09 pm"},
                        {{2026, 1, 1, 0, 0, 0}, "00:00:00 am"},
                        {{2026, 1, 1, 11, 59, 59}, "11:59:59 am"},
                        {{2026, 1, 1, 12, 0, 0}, "12:00:00 pm"}};
  for (const auto& c : cases) EXPECT_EQ(time_text(c.t), c.text);
}

TEST_F(Resident, ArgumentsAreTheLastTwo) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    uint16_t line;
    uint16_t verbose;
  };
  // With three or more arguments the line is the last but one and the verbose flag the last; extra
  // ones before them are passed over. A lone argument is the line, with verbose 0. A line that is
  // no number reads as 0 and the call still succeeds.
  const Case cases[] = {
      {{"PELLOMIR.EXE"}, false, 0, 0},
      {{"PELLOMIR.EXE", "3"}, true, 3, 0},
      {{"PELLOMIR.EXE", "3", "1"}, true, 3, 1},
      {{"PELLOMIR.EXE", "x", "7", "0"}, true, 7, 0},
      {{"PELLOMIR.EXE", "five", "1"}, true, 0, 1},
  };
  for (const auto& c : cases) {
    reset_link_state();
    EXPECT_EQ(read_link_arguments(static_cast<int>(c.args.size()), c.args.data()), c.ok);
    EXPECT_EQ(link_state.own_line, c.line);
    EXPECT_EQ(link_state.verbose, c.verbose);
  }
}

TEST_F(Resident, VerboseOffLogsNothingYetServes) {
  init();
  then_request(CALLER);
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run({"PELLOMIR.EXE", "4", "0"}));
  EXPECT_TRUE(k.log_texts().empty());
  // Silence in the log must not change the service: the host still gets its one connection byte
  // and the caller's task is still woken.
  EXPECT_EQ(k.out(OWN), "\xA6");
  EXPECT_EQ(k.wakes[k.task(CALLER)], 1);
}

TEST_F(Resident, UnexpectedMessageIsLoggedAndDropped) {
  init();
  then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 5, 3); });
  then_stop();
  EXPECT_TRUE(run());
  // Entry 0 is the start-up text, so the error is the second log. The control output is still off
  // afterwards: the stray message started no bridge.
  EXPECT_EQ(k.log_texts()[1], "Pellomire error, received message type 5.");
  EXPECT_TRUE(k.control.count(OWN) && k.control[OWN] == 0);
}

TEST_F(Resident, RequestWhileMarkedInUseIsRefused) {
  // Both cases of the letter count as in use. Each mark gets its own kernel and a state reset,
  // since a run uses up the queued steps and leaves messages behind.
  for (char mark : {'I', 'i'}) {
    fake::FakeKernel fresh{LINES};
    timed(fresh);
    fake::UseBackend use_fresh{fresh};
    reset_link_state();
    fresh.post_init(0);
    fresh.then([mark](fake::FakeKernel& k) {
      k.lines[OWN].availability() = mark;
      k.post_header(k.input_channel(OWN), 327, 1);
    });
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 8, 0); });
    const char* args[] = {"PELLOMIR.EXE", "4", "1"};
    read_link_arguments(3, args);
    ASSERT_NO_THROW(run_link());
    auto replies = fresh.sent_to(fresh.output_channel(1));
    ASSERT_EQ(replies.size(), 1u) << mark;
    EXPECT_EQ(replies[0].type(), 1);
    EXPECT_EQ(replies[0].line(), 1);
    EXPECT_EQ(replies[0].text(), IN_USE_TEXT);
    EXPECT_EQ(replies[0].bytes.size(), std::strlen(IN_USE_TEXT) + 5);
    // A refused caller's task is woken as well; it is waiting for its request to end and would
    // otherwise stay there.
    EXPECT_EQ(fresh.wakes[fresh.task(1)], 1);
    EXPECT_EQ(fresh.out(OWN), "") << "no bridge";
    EXPECT_TRUE(fresh.task_modes.empty());
  }
}

TEST_F(Resident, AcceptedRequestMarksInUseForTheBridge) {
  char during = 0;
  init();
  then_request(CALLER);
  // This step runs while the bridge is open, so it can read the letter before its own end byte
  // closes the bridge.
  then([&during](fake::FakeKernel& k) {
    during = k.lines[OWN].availability();
    k.arrive(OWN, "\xE5");
  });
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(during, 'I');
  EXPECT_EQ(k.lines[OWN].availability(), 'A');
  EXPECT_EQ(k.task_modes, (std::vector<uint16_t>{2, 4}));
  // The caller's line is kept after the bridge ends; later log messages carry it.
  EXPECT_EQ(link_state.caller_line, CALLER);
}

TEST_F(Resident, ResetStatusReannouncesAndLogsCarryTheLastCaller) {
  init();
  then_request(CALLER);
  then_host("\xE5");
  then([](fake::FakeKernel& k) {
    std::memset(&k.lines[OWN], 0, 22);  // the kernel resets the record
    std::memset(k.lines[OWN].activity, 0, 10);
  });
  int64_t slept = -1;
  then([this, &slept](fake::FakeKernel& k) {
    slept = slept_ms();
    clock.set_time_of_day(13, 5, 9);  // the yields have moved the clock on
    k.post_header(k.input_channel(OWN), 8, 0);
  });
  EXPECT_TRUE(run());
  // Two announcements with a pause of 250 ms each; the second pause shows that the whole
  // announcement was repeated.
  EXPECT_EQ(slept, 500);
  EXPECT_EQ(k.lines[OWN].status.get(), 26);
  EXPECT_EQ(k.activity(OWN), "Pellmir");
  EXPECT_EQ(k.lines[OWN].availability(), 'A');

  std::vector<std::pair<uint16_t, std::string>> logs;
  for (const auto& m : k.sent_to(0))
    if (m.type() == 18) logs.emplace_back(m.line(), m.text());
  // The first number is the line each log message carries: 0 until a request has come, then 2, the
  // last caller, even for texts about the link itself.
  const std::vector<std::pair<uint16_t, std::string>> expected = {
      {0, "Pellomire v1.7 active on line 4."},        {2, "Pellomire activated on line 4 by line 2."},
      {2, "Pellomire deactivated on line 2."},        {2, "Pellomire error, lost network, re-initializing."},
      {2, "Pellomire v1.7 re-initialized on line 4"}, {2, "Pellomire in line 4 removed from memory at 13:05:09 pm."},
  };
  EXPECT_EQ(logs, expected);
  // The second announcement: type 19, then the control output off again.
  EXPECT_TRUE(in_order(
      {"msg 0 type 18 line 2 len 52", "msg 0 type 19 line 4 len 4", "control 4 0", "msg 0 type 18 line 2 len 44"}));
}

}  // namespace
}  // namespace pellomir
