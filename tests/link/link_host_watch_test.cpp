// The link and its host around the bytes: the end of a session at the
// host after a bridge, a host that does not answer, a cable that goes, the
// task a bridge wakes, a loader's choice whose request never came.
#include <gtest/gtest.h>

#include "link/bridge.h"
#include "link/host_watch.h"
#include "link/link_output.h"
#include "tests/link/link_fixture.h"

namespace pellomir {
namespace {

constexpr uint16_t NEXT = 1;  // the next caller's line

struct HostWatch : LinkFixture {
  HostWatch() {
    init();
    then_request(CALLER);
  }
  void then_caller_stop() {
    then([](fake::FakeKernel& k) { k.post_header(k.input_channel(CALLER), 8, CALLER); });
  }
  // Steps that only let time pass (one yield each).
  void then_wait_ms(int64_t ms) {
    for (int64_t t = 0; t < ms; t += YIELD_MS) then_nothing();
  }
  std::string next_got() const { return k.out(NEXT); }
  size_t index_of(const std::string& entry) const {
    return static_cast<size_t>(std::find(k.trace.begin(), k.trace.end(), entry) - k.trace.begin());
  }
};

// The caller hangs up (a stop message for the line) while the host is in
// its pause before its last words; the next request comes at once. It is
// served only once the host's words and end byte are in and dropped: the
// next caller sees none of them, and the end byte does not end the new
// bridge. The link shows that it is ending meanwhile.
TEST_F(HostWatch, NextRequestWaitsForTheHostsEndOfTheLastSession) {
  char during = 0;
  then_caller_stop();
  then([&during](fake::FakeKernel& k) {
    during = k.lines[OWN].availability();
    k.post_header(k.input_channel(OWN), 327, NEXT);
  });
  then_wait_ms(750);  // the host's pause
  then_host("\r\nReturning you to the bbs.......\r\n\xE5");
  then_host("\xE5");  // a host still asking sends it more than once
  then_wait_ms(500);
  then_host("new\xE5");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(during, bbs::LINK_ENDING);
  EXPECT_EQ(next_got(), greeting() + "new");
  EXPECT_EQ(k.wakes[k.task(NEXT)], 1);
  EXPECT_EQ(k.lines[OWN].availability(), 'A');
  EXPECT_EQ(std::count(k.trace.begin(), k.trace.end(), "control 4 1"), 2);
}

// Without an end byte from the host (a caller gone at its menu), a quiet
// cable ends the wait; a host that keeps talking is waited for only so
// long. Either way the next bridge starts.
TEST_F(HostWatch, AQuietHostOrTheLongestWaitLetsTheNextRequestIn) {
  struct Case {
    bool talks;
    int64_t least_ms, most_ms;  // after the first bridge ended
  };
  for (const Case& c : {Case{false, SESSION_QUIET_MS, SESSION_QUIET_MS + 2 * YIELD_MS},
                        Case{true, SESSION_END_MS, SESSION_END_MS + 2 * YIELD_MS}}) {
    fake::FakeKernel fresh{LINES};
    timed(fresh);
    fake::UseBackend use_fresh{fresh};
    reset_link_state();
    fresh.post_init(0);
    int64_t ended_at = -1, started_at = -1;
    fresh.observer = [&](fake::FakeKernel&, const std::string& e) {
      if (e == "control 4 0" && ended_at < 0 && started_at < 0) ended_at = clock.monotonic_ms();
      if (e == "msg 13 type 8 line 1 len 4") started_at = clock.monotonic_ms();
    };
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 327, CALLER); });
    fresh.then([](fake::FakeKernel& k) {
      k.arrive(OWN, "hello");
      k.post_header(k.input_channel(CALLER), 8, CALLER);
    });
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 327, NEXT); });
    for (int i = 0; i < 45; ++i)
      fresh.then([&c](fake::FakeKernel& k) {
        if (c.talks && k.control[OWN] == 0) k.arrive(OWN, "more door output");
      });
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 8, 0); });
    const char* args[] = {"PELLOMIR.EXE", "4", "0"};
    read_link_arguments(3, args);
    ASSERT_NO_THROW(run_link());
    ASSERT_GE(ended_at, 0);
    ASSERT_GE(started_at, 0) << c.talks;
    EXPECT_GE(started_at - ended_at, c.least_ms) << c.talks;
    EXPECT_LE(started_at - ended_at, c.most_ms) << c.talks;
    EXPECT_EQ(fresh.out(NEXT), greeting()) << c.talks;
  }
}

// A task started on the caller's line after the request (the sysop's kill
// runs one there) is not the one waiting: the end of the bridge wakes the
// requester's task.
TEST_F(HostWatch, TheEndWakesTheTaskThatAskedNotTheLinesLatest) {
  constexpr uint16_t KILLER = 977;
  then([](fake::FakeKernel& k) {
    k.lines[CALLER].task = KILLER;
    k.post_header(k.input_channel(CALLER), 8, CALLER);
  });
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(k.wakes[k.task(CALLER)], 1);
  EXPECT_EQ(k.wakes[KILLER], 0);
}

// A host that sends nothing after the connection byte (stopped, hung) is
// given up on: the caller is told and let go, the link is not offered and
// refuses a request as not available, until the host sends something,
// when it is offered again once the host has gone quiet.
TEST_F(HostWatch, HostThatDoesNotAnswerIsGivenUpAndOfferedAgainWhenItSpeaks) {
  char after = 0, while_silent = 0;
  then_wait_ms(ANSWER_MS + YIELD_MS);
  then([&after](fake::FakeKernel& k) {
    after = k.lines[OWN].availability();
    k.post_header(k.input_channel(OWN), 327, NEXT);
  });
  then_wait_ms(3 * YIELD_MS);
  then([&while_silent](fake::FakeKernel& k) {
    while_silent = k.lines[OWN].availability();
    k.arrive(OWN, "\r\nCorvane Connection Established.....\r\n");  // it reads the old byte at last
  });
  then_wait_ms(SESSION_QUIET_MS + 2 * YIELD_MS);
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(k.out(CALLER), greeting() + NO_ANSWER_TEXT);
  EXPECT_EQ(k.wakes[k.task(CALLER)], 1);
  EXPECT_EQ(k.control[OWN], 0);
  EXPECT_EQ(after, bbs::LINK_NO_ANSWER);
  EXPECT_EQ(while_silent, bbs::LINK_NO_ANSWER);
  auto replies = k.sent_to(k.output_channel(NEXT));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text(), NOT_AVAILABLE_TEXT);
  EXPECT_EQ(k.wakes[k.task(NEXT)], 1);
  EXPECT_EQ(k.out(NEXT), "") << "no bridge";
  EXPECT_EQ(k.lines[OWN].availability(), 'A');
  auto logs = k.log_texts();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Pellomire error, the host on line 4 does not answer."), logs.end());
}

// A host that has answered may be silent for long (a door thinking): only
// the connection byte has a deadline.
TEST_F(HostWatch, AnAnsweredHostMayBeSilentForLong) {
  then_host("menu");
  then_wait_ms(3 * ANSWER_MS);
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(k.out(CALLER), greeting() + "menu");
}

// The cable goes mid-bridge (the host died, the connection dropped), or
// drops and comes back between two looks: the caller is told and back at
// the BBS; the link is not offered while the cable is down and is offered
// again when it comes up.
TEST_F(HostWatch, LostCableEndsTheBridgeWithAWordToTheCaller) {
  for (bool back_at_once : {false, true}) {
    fake::FakeKernel fresh{LINES};
    timed(fresh);
    fake::UseBackend use_fresh{fresh};
    reset_link_state();
    fresh.post_init(0);
    char while_down = 0;
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 327, CALLER); });
    fresh.then([](fake::FakeKernel& k) { k.arrive(OWN, "door"); });
    fresh.then([back_at_once](fake::FakeKernel& k) {
      if (back_at_once)
        k.lines[OWN].connections = 2;
      else
        k.lines[OWN].carrier = 0;
    });
    fresh.then([](fake::FakeKernel&) {});
    fresh.then([&while_down](fake::FakeKernel& k) {
      while_down = k.lines[OWN].availability();
      k.post_header(k.input_channel(OWN), 327, NEXT);
    });
    fresh.then([back_at_once](fake::FakeKernel& k) {
      if (back_at_once) return;
      k.lines[OWN].carrier = 1;
      k.lines[OWN].connections = 2;
    });
    fresh.then([](fake::FakeKernel&) {});
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 8, 0); });
    const char* args[] = {"PELLOMIR.EXE", "4", "1"};
    read_link_arguments(3, args);
    ASSERT_NO_THROW(run_link());
    EXPECT_EQ(fresh.out(CALLER), greeting() + "door" + CABLE_LOST_TEXT) << back_at_once;
    EXPECT_EQ(fresh.wakes[fresh.task(CALLER)], 1);
    EXPECT_EQ(std::count(fresh.trace.begin(), fresh.trace.end(), "control 4 0"), 2) << "announced, then let go";
    if (back_at_once) {
      // Up again at once: offered, and the next request is served.
      EXPECT_EQ(while_down, 'A');
      EXPECT_EQ(fresh.out(NEXT), greeting());
    } else {
      EXPECT_EQ(while_down, bbs::LINK_CABLE_DOWN);
      ASSERT_EQ(fresh.sent_to(fresh.output_channel(NEXT)).size(), 1u);
      EXPECT_EQ(fresh.sent_to(fresh.output_channel(NEXT))[0].text(), NOT_AVAILABLE_TEXT);
      EXPECT_EQ(fresh.lines[OWN].availability(), 'A');
    }
    auto logs = fresh.log_texts();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Pellomire error, lost the cable to the host on line 4."),
              logs.end());
  }
}

// A loader's choice whose request never comes (the loader was killed in
// between) does not keep the link from callers for ever.
TEST_F(HostWatch, AChoiceWhoseRequestNeverCameIsLetGo) {
  k.steps.clear();
  char before = 0;
  then([](fake::FakeKernel& k) { k.lines[OWN].availability() = bbs::LINK_REQUESTED; });
  then_wait_ms(REQUEST_LOST_MS - 2 * YIELD_MS);
  then([&before](fake::FakeKernel& k) { before = k.lines[OWN].availability(); });
  then_wait_ms(3 * YIELD_MS);
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(before, bbs::LINK_REQUESTED);
  EXPECT_EQ(k.lines[OWN].availability(), 'A');
}

// The letter the link ends its wait with leaves a loader's choice made
// meanwhile in place, so no second loader takes the same link.
TEST_F(HostWatch, ALoadersChoiceDuringTheWaitStands) {
  char after_wait = 0;
  then_host("\xE5");
  then([](fake::FakeKernel& k) { k.lines[OWN].availability() = bbs::LINK_REQUESTED; });
  then([&after_wait](fake::FakeKernel& k) {
    after_wait = k.lines[OWN].availability();
    k.post_header(k.input_channel(OWN), 327, NEXT);
  });
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(after_wait, bbs::LINK_REQUESTED);
  EXPECT_EQ(k.out(NEXT), greeting());
}

}  // namespace
}  // namespace pellomir
