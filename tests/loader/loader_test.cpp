/*
 * Runs the loader against a fake kernel and checks its three jobs: loading a link onto a line,
 * stopping one, and passing a caller's request to a free one. In each run the loader first takes
 * its initialisation message from channel 1, then acts on its switches, and normally ends with a
 * finish message on its own line's output channel. The tests compare the kernel's trace, because
 * the order of lock, messages, load and unlock matters as much as the messages do. Loader state is
 * global and must be reset, with a new initialisation message posted, before each run.
 */
#include "loader/loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader/loader_state.h"
#include "tests/link/fake_kernel.h"

namespace loader {
namespace {

constexpr uint16_t OWN = 1;  // the line tarnwick runs on
constexpr uint16_t LINES = 6;

// Holds a kernel ready for one run: state reset, initialisation message queued and one unscripted
// yield allowed. A test whose path yields more often raises that number or queues steps; one that
// must not yield at all sets it to 0.
struct Loader : ::testing::Test {
  fake::FakeKernel k{LINES};
  fake::UseBackend use{k};

  Loader() {
    reset_loader_state();
    k.post_init(OWN);
    k.idle_yields_allowed = 1;  // the yield before finish
  }

  // Runs tarnwick with these switches; true when it ended by itself.
  bool run(std::vector<const char*> switches) {
    switches.insert(switches.begin(), "TARNWICK.EXE");
    try {
      run_loader(static_cast<int>(switches.size()), switches.data());
      // A loader that waits for something no step will bring makes the fake kernel throw Stalled;
      // that becomes a test failure here instead of a hang.
      return true;
    } catch (const fake::Stalled& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
  }
  // Every message sent: "<channel> type <type> line <line> len <length>",
  // and its text for logs and texts for a user.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& m : k.sent) {
      if (m.channel == 1) continue;  // the forwarded initialisation message
      std::string s = std::to_string(m.channel) + " type " + std::to_string(m.type());
      // A stop sent to a link is only two bytes long and has no line field to read.
      if (m.bytes.size() >= 4) s += " line " + std::to_string(m.line());
      s += " len " + std::to_string(m.bytes.size());
      if (m.type() == 18 || m.type() == 1) s += ": " + m.text();
      out.push_back(s);
    }
    return out;
  }
  // Makes a line look like one with a loaded link: the name, the availability letter and the
  // status 26. The name is written before the letter because both are in the activity field.
  void link_on(uint16_t line, char availability) {
    std::memset(k.lines[line].activity, 0, 10);
    std::strcpy(k.lines[line].activity, "Pellmir");
    k.lines[line].availability() = availability;
    k.lines[line].status = 26;
  }
};

const std::string FINISH = "13 type 4 line 1 len 4";

// The length is the text plus five bytes: "Loader returned a 5" has 19 characters and gives 24.
std::string log_line(const std::string& text) {
  return "0 type 18 line 1 len " + std::to_string(text.size() + 5) + ": " + text;
}

TEST_F(Loader, StopDuringTheInitialisationWaitEndsAtOnce) {
  fake::FakeKernel fresh{LINES};
  fake::UseBackend use_fresh{fresh};
  fresh.then([](fake::FakeKernel& k) { k.post_header(1, 8, 0); });
  const char* args[] = {"TARNWICK.EXE", "/D", "/C3", "/L"};
  ASSERT_NO_THROW(run_loader(4, args));
  // Not even the finish message is sent, although the switches ask for a load.
  EXPECT_TRUE(fresh.sent.empty());
  EXPECT_TRUE(fresh.loads.empty());
}

TEST_F(Loader, SwitchesWithoutALoad) {
  struct Case {
    std::vector<const char*> switches;
    std::vector<std::string> sent;
  };
  const std::string invalid = log_line("Tarnwick Error, invalid port number.");
  const std::string no_port = log_line("Tarnwick error, no port given to kill.");
  const Case cases[] = {
      {{}, {FINISH}},
      {{"/D"}, {invalid, FINISH}},
      {{"/C3", "/K"}, {"16 type 8 len 2", FINISH}},
      {{"-c3", "-k"}, {"16 type 8 len 2", FINISH}},
      {{"/X", "junk", "C4", "/C3", "/K", "/C4", "/K"}, {"16 type 8 len 2", FINISH}},
      {{"/D", "/K", "/C3"}, {no_port, FINISH}},
      {{"/K", "/C3", "/D"}, {FINISH}},
      {{"/C", "/K"}, {"10 type 8 len 2", FINISH}},
      {{"/C5", "/K"}, {"20 type 8 len 2", FINISH}},
      {{"/D", "/C6", "/K"}, {FINISH}},
      {{"/D", "/C-1", "/K"}, {no_port, FINISH}},
      {{"/D", "/C6", "/L"}, {invalid, FINISH}},
      {{"/D", "/C-2"}, {invalid, FINISH}},
      {{"/D", "/R", "/L"}, {invalid, FINISH}},
  };
  for (const auto& c : cases) {
    // Each row needs its own kernel, so the messages are formatted here again; sent() only reads
    // the fixture's kernel.
    fake::FakeKernel fresh{LINES};
    fake::UseBackend use_fresh{fresh};
    reset_loader_state();
    fresh.post_init(OWN);
    std::vector<const char*> args = c.switches;
    args.insert(args.begin(), "TARNWICK.EXE");
    ASSERT_NO_THROW(run_loader(static_cast<int>(args.size()), args.data()));
    std::vector<std::string> got;
    for (const auto& m : fresh.sent) {
      std::string s = std::to_string(m.channel) + " type " + std::to_string(m.type());
      if (m.bytes.size() >= 4) s += " line " + std::to_string(m.line());
      s += " len " + std::to_string(m.bytes.size());
      if (m.type() == 18) s += ": " + m.text();
      got.push_back(s);
    }
    std::string shown;
    for (auto a : c.switches) shown += std::string(a) + " ";
    EXPECT_EQ(got, c.sent) << shown;
    EXPECT_TRUE(fresh.loads.empty()) << shown;
    EXPECT_EQ(fresh.lock_depth, 0) << shown;
  }
}

TEST_F(Loader, LoadForwardsTheInitialisationMessageUnderTheLock) {
  std::vector<uint8_t> init = k.init_message(OWN);
  // The loader takes its own message first, then finds this one still waiting. It has to yield
  // until channel 1 is empty, or the new link could pick up the wrong initialisation message. The
  // queued step empties the channel during that yield.
  k.post_header(1, 7, 4);  // another task's message still on channel 1
  k.then([](fake::FakeKernel& k) { k.queues[1].clear(); });
  ASSERT_TRUE(run({"/C3", "/D"}));
  const std::vector<std::string> expected = {"recv 1 len 18",
                                             "lock",
                                             "yield",
                                             "msg 1 type 7 line 1 len 1000",
                                             "load PELLOMIR.EXE 3 1 4 1",
                                             "unlock",
                                             "yield",
                                             "msg 13 type 4 line 1 len 4"};
  EXPECT_EQ(k.trace, expected);
  auto forwarded = k.sent_to(1);
  ASSERT_EQ(forwarded.size(), 1u);
  // The 18 bytes received go out as a message of 1000, the rest zeros.
  init.resize(1000, 0);
  EXPECT_EQ(forwarded[0].bytes, init);
  EXPECT_EQ(sent(), (std::vector<std::string>{FINISH}));
}

TEST_F(Loader, LoadCommandCarriesTheVerboseFlag) {
  ASSERT_TRUE(run({"/L", "/C5"}));
  // The last number is the verbose flag passed on to the link: 0 here because /D was not given.
  EXPECT_EQ(k.loads, (std::vector<std::string>{"PELLOMIR.EXE 5 0"}));
}

TEST_F(Loader, LastLineIsInRange) {
  ASSERT_TRUE(run({"/C5", "/L"}));
  EXPECT_EQ(k.loads.size(), 1u);
}

TEST_F(Loader, PendingLoadIsPolledWithAYieldAfterEachZero) {
  // An answer of 1 means the load is pending. Its result is then polled: 0 is "not yet", a
  // positive number is the new task and a negative one a failure.
  k.load_answer = 1;
  k.load_results = {0, 0, 0, 5};
  // One step for each poll that yields, checking that the lock is held all the while. The
  // fixture's one free yield is left for the end.
  for (int i = 0; i < 3; ++i) k.then([](fake::FakeKernel& k) { EXPECT_EQ(k.lock_depth, 1); });
  ASSERT_TRUE(run({"/D", "/C3"}));
  auto from = std::find(k.trace.begin(), k.trace.end(), "load PELLOMIR.EXE 3 1 4 1");
  const std::vector<std::string> expected = {"load PELLOMIR.EXE 3 1 4 1",
                                             "load_result 0",
                                             "yield",
                                             "load_result 0",
                                             "yield",
                                             "load_result 0",
                                             "yield",
                                             "load_result 5",
                                             "msg 0 type 18 line 1 len 24",
                                             "unlock",
                                             "yield",
                                             "msg 13 type 4 line 1 len 4"};
  EXPECT_EQ(std::vector<std::string>(from, k.trace.end()), expected);
  EXPECT_EQ(sent(), (std::vector<std::string>{log_line("Loader returned a 5"), FINISH}));
  EXPECT_EQ(k.waiting(1), 1u) << "the forwarded message waits for the new task";
}

TEST_F(Loader, FailedLoadTakesTheMessageBack) {
  struct Case {
    int16_t answer;
    std::deque<int16_t> results;
    std::vector<std::string> logs;
  };
  // The load fails either at once or after a pending answer. Only the second logs a returned
  // number, and both end with the same error text.
  const Case cases[] = {
      {-1, {}, {"Tarnwick Error, unable to load the pellomire."}},
      {1, {0, -3}, {"Loader returned a -3", "Tarnwick Error, unable to load the pellomire."}},
  };
  for (const auto& c : cases) {
    fake::FakeKernel fresh{LINES};
    fake::UseBackend use_fresh{fresh};
    reset_loader_state();
    fresh.post_init(OWN);
    // The pending case yields once while polling and once before the finish message.
    fresh.idle_yields_allowed = 2;
    fresh.load_answer = c.answer;
    fresh.load_results = c.results;
    const char* args[] = {"TARNWICK.EXE", "/C4", "/D"};
    ASSERT_NO_THROW(run_loader(3, args));
    EXPECT_EQ(fresh.waiting(1), 0u) << c.answer;
    EXPECT_EQ(fresh.log_texts(), c.logs) << c.answer;
    EXPECT_EQ(fresh.lock_depth, 0);
    // The forwarded message must be off channel 1 before the lock is released, or another task
    // could take it as its own. If it were never taken back, the search would give the end of the
    // trace and the check would fail.
    EXPECT_TRUE(std::find(fresh.trace.begin(), fresh.trace.end(), "recv 1 len 1000") <
                std::find(fresh.trace.begin(), fresh.trace.end(), "unlock"));
    EXPECT_EQ(fresh.sent.back().type(), 4);
  }
}

TEST_F(Loader, LoadOntoAnActiveLinkChangesNothing) {
  link_on(3, 'A');
  ASSERT_TRUE(run({"/D", "/L", "/C3"}));
  // The active link is noticed under the lock, before anything is put on channel 1, so there is no
  // message to take back.
  const std::vector<std::string> expected = {"recv 1 len 18", "lock",  "msg 0 type 18 line 1 len 33",
                                             "unlock",        "yield", "msg 13 type 4 line 1 len 4"};
  EXPECT_EQ(k.trace, expected);
  EXPECT_EQ(k.log_texts(), (std::vector<std::string>{"Pellomire Already Active...."}));
  EXPECT_TRUE(k.loads.empty());
}

TEST_F(Loader, RequestGoesToTheFirstFreeLinkAndWaits) {
  link_on(0, 'I');
  std::strcpy(k.lines[2].activity, "PellmirX");
  k.lines[2].availability() = 'A';
  link_on(3, 'a');
  link_on(5, 'A');
  bool waited = false;
  k.on_wait_wake = [&](fake::FakeKernel& k) {
    waited = true;
    // Only the request has gone out when the loader starts to wait; finishing earlier would give
    // the line back while the bridge still needs it.
    EXPECT_EQ(k.sent.size(), 1u) << "finish comes after the wake";
  };
  k.idle_yields_allowed = 0;
  ASSERT_TRUE(run({"/L", "-r", "/C5"}));
  const std::vector<std::string> expected = {
      "recv 1 len 18", "lock", "unlock", "msg 16 type 327 line 1 len 4", "wait_wake", "msg 13 type 4 line 1 len 4"};
  EXPECT_EQ(k.trace, expected);
  EXPECT_TRUE(waited);
}

// The choice is marked on the link before the critical section ends: the
// next loader, searching the same table, takes the next free link.
TEST_F(Loader, RequestMarksTheLinkItChoseSoTheNextLoaderTakesAnother) {
  link_on(3, 'A');
  link_on(5, 'A');
  char marked_at_unlock = 0;
  // The letter is read at the moment of the unlock; reading it after the run would not show
  // whether it was set in time.
  k.observer = [&](fake::FakeKernel& k, const std::string& e) {
    if (e == "unlock") marked_at_unlock = k.lines[3].availability();
  };
  k.idle_yields_allowed = 0;
  ASSERT_TRUE(run({"/R"}));
  EXPECT_EQ(marked_at_unlock, 'R');
  EXPECT_EQ(k.sent_to(k.input_channel(3)).size(), 1u);

  reset_loader_state();
  k.post_init(OWN);
  ASSERT_TRUE(run({"/R"}));
  EXPECT_EQ(k.sent_to(k.input_channel(3)).size(), 1u);
  EXPECT_EQ(k.sent_to(k.input_channel(5)).size(), 1u);
  EXPECT_EQ(k.lines[5].availability(), 'R');
}

// A link whose last session is still ending serves the request once it
// is over: it counts as free; links that are not offered (cable down, host
// not answering) and links already chosen never are.
TEST_F(Loader, LinkEndingItsLastSessionCountsAsFree) {
  struct Case {
    std::vector<std::pair<uint16_t, char>> links;
    int chosen;  // -1: none
  };
  const Case cases[] = {
      {{{2, 'W'}, {4, 'A'}}, 2},
      {{{2, 'I'}, {3, 'A'}, {4, 'W'}}, 3},
      {{{2, 'W'}, {4, 'I'}}, 2},
      {{{2, 'D'}, {3, 'N'}, {4, 'R'}}, -1},
  };
  for (const Case& c : cases) {
    fake::FakeKernel fresh{LINES};
    fake::UseBackend use_fresh{fresh};
    reset_loader_state();
    fresh.post_init(OWN);
    fresh.idle_yields_allowed = 1;
    for (auto [line, letter] : c.links) {
      std::strcpy(fresh.lines[line].activity, "Pellmir");
      fresh.lines[line].availability() = letter;
    }
    const char* args[] = {"TARNWICK.EXE", "/R"};
    ASSERT_NO_THROW(run_loader(2, args));
    for (auto [line, letter] : c.links) {
      bool chosen = line == c.chosen;
      EXPECT_EQ(fresh.sent_to(fresh.input_channel(line)).size(), chosen ? 1u : 0u) << line;
      // Links that were passed over must keep their letter; only the chosen one is marked.
      EXPECT_EQ(fresh.lines[line].availability(), chosen ? 'R' : letter) << line;
    }
    if (c.chosen < 0) {
      EXPECT_EQ(fresh.sent.back().text(), NOT_AVAILABLE_TEXT);
    }
  }
}

TEST_F(Loader, RequestWithNoFreeLinkTellsTheCaller) {
  link_on(0, 'I');
  link_on(4, 'i');
  ASSERT_TRUE(run({"/R", "/D"}));
  // The refusal text takes the place of the finish message, so no type 4 follows it. The caller
  // learns of it on the line's output channel, and nothing is logged even with /D.
  const std::vector<std::string> expected = {"recv 1 len 18", "lock", "unlock", "yield", "msg 13 type 1 line 1 len 81"};
  EXPECT_EQ(k.trace, expected);
  EXPECT_EQ(k.sent[0].text(), NOT_AVAILABLE_TEXT);
}

}  // namespace
}  // namespace loader
