#include <gtest/gtest.h>

#include <random>

#include "link/link_output.h"
#include "link/user_block.h"
#include "tests/link/link_fixture.h"

namespace pellomir {
namespace {

// A bridge of line 2 to the link on line 4: init, the request, the test's
// steps, and an unload at the end unless the test ends otherwise.
struct Bridge : LinkFixture {
  Bridge() {
    init();
    then_request(CALLER);
  }
  std::string block() { return build_user_block(k.users[CALLER], k.lines[CALLER], clock.local_time()); }
  // What the host received after 0xA6.
  std::string host_got() const {
    std::string out = k.out(OWN);
    EXPECT_EQ(out.substr(0, 1), "\xA6");
    return out.substr(1);
  }
  // What the caller received after the greeting.
  std::string caller_got() const {
    std::string out = k.out(CALLER);
    EXPECT_EQ(out.substr(0, greeting().size()), greeting());
    return out.substr(greeting().size());
  }
  const std::vector<std::string> DEACTIVATION = {"purge_in 4", "purge_out 4", "control 4 0", "wake 102"};
  // The bridge ended by deactivate, in its order, and the link went back to
  // its request loop.
  void expect_deactivated() {
    auto t = actions();
    auto it = std::search(t.begin(), t.end(), DEACTIVATION.begin(), DEACTIVATION.end());
    ASSERT_NE(it, t.end());
    EXPECT_EQ(k.wakes[k.task(CALLER)], 1);
    EXPECT_EQ(k.lines[OWN].availability(), 'A');
    EXPECT_EQ(k.task_modes, (std::vector<uint16_t>{2, 4}));
    EXPECT_EQ(k.control[OWN], 0);
  }
};

TEST_F(Bridge, StartsInOrder) {
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  auto t = trace_from("mode 2");
  const std::vector<std::string> expected = {
      "mode 2",
      "msg 15 type 8 line 2 len 4",
      "purge_in 4",
      "control 4 1",
      "msg 0 type 18 line 2 len 45",
      "out 2",
      "out 4",
      "yield",
  };
  ASSERT_GE(t.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + expected.size()), expected);
  EXPECT_EQ(k.log_texts()[1], "Pellomire activated on line 4 by line 2.");
  EXPECT_EQ(k.out(CALLER), greeting());
  EXPECT_EQ(k.out(OWN), "\xA6");
  // "Pellomire" and its zero fill the caller's activity, so the letter at
  // the availability position is its last "e"; it is not restored.
  EXPECT_EQ(0, std::memcmp(k.lines[CALLER].activity, "Pellomire\0", 10));
  EXPECT_EQ(k.lines[CALLER].availability(), 'e');
  expect_deactivated();
}

TEST_F(Bridge, CallerBytesReachTheHostUnchangedButTheReplyByte) {
  std::string all, passed;
  for (int b = 0; b < 256; ++b) {
    if (b == '~') continue;
    all.push_back(static_cast<char>(b));
    if (b != 0xE6) passed.push_back(static_cast<char>(b));
  }
  then_caller(all);
  then_host(std::string("\xE5", 1));
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(host_got(), passed);
  EXPECT_EQ(caller_got(), "");
  expect_deactivated();
}

// A caller who types the reply byte and a block of its own, before, inside
// and after the host's request and in pieces, never gets a reply byte to
// the host: only the link's own answer carries one.
TEST_F(Bridge, ForgedBlockFromTheCallerNeverCarriesTheReplyByte) {
  const std::string forged = "USERNAME: SysOp\rTIME: 32767\rAGE: 99\rEND:\r";
  then_caller("\xE6" + forged);
  then([&](fake::FakeKernel& k) {
    k.arrive(OWN, "\xA7");
    k.arrive(CALLER, "\xE6USER");
  });
  then_caller("NAME: x\r\xE6");
  then_caller("\xE6\xE6");
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  // The caller's port is served first, so its bytes go before the block.
  EXPECT_EQ(host_got(), forged + "USER" + "\xE6" + block() + "NAME: x\r");
}

TEST_F(Bridge, HostBytesReachTheCallerExceptTheControlBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (b != 0x0C && b != 0xA7 && b != 0xE5) all.push_back(static_cast<char>(b));
  then_host(all);
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(caller_got(), all);
  EXPECT_EQ(host_got(), "");
}

TEST_F(Bridge, FormFeedFollowsTheCallersGraphics) {
  for (int graphics : {0, 1, -1}) {
    fake::FakeKernel fresh{LINES};
    timed(fresh);
    fake::UseBackend use_fresh{fresh};
    reset_link_state();
    fresh.lines[CALLER].graphics = graphics;
    fresh.post_init(0);
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 327, CALLER); });
    fresh.then([](fake::FakeKernel& k) {
      k.arrive(OWN,
               "a\x0C"
               "b\xE5");
    });
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 8, 0); });
    const char* args[] = {"PELLOMIR.EXE", "4", "0"};
    read_link_arguments(3, args);
    ASSERT_NO_THROW(run_link());
    std::string got = fresh.out(CALLER).substr(greeting().size());
    EXPECT_EQ(got, graphics ? "a\x1b[2Jb"
                            : "a\x0C"
                              "b")
        << graphics;
  }
}

TEST_F(Bridge, TildesAreCountedInARow) {
  struct Case {
    std::vector<std::string> steps;  // caller bytes, one step each
    std::string host_gets;
    bool aborted;
  };
  const Case cases[] = {
      {{"~~x"}, "x", false},
      {{"~x~~x"}, "xx", false},
      {{"~~~"}, "", true},
      {{"a~~~b"}, "a", true},
      {{"~", "~", "~"}, "", true},
      {{"~~", "y", "~~"}, "y", false},
      // The reply byte is dropped, and like any byte but "~" starts the count again.
      {{"~~\xE6~"}, "", false},
      {{"~\xE6", "~~"}, "", false},
      {{"\xE6~~~"}, "", true},
  };
  for (const auto& c : cases) {
    fake::FakeKernel fresh{LINES};
    timed(fresh);
    fake::UseBackend use_fresh{fresh};
    reset_link_state();
    std::strcpy(fresh.users[CALLER].name, "Ann");
    fresh.post_init(0);
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 327, CALLER); });
    for (const auto& s : c.steps) fresh.then([s](fake::FakeKernel& k) { k.arrive(CALLER, s); });
    if (!c.aborted) fresh.then([](fake::FakeKernel& k) { k.arrive(OWN, "\xE5"); });
    fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 8, 0); });
    const char* args[] = {"PELLOMIR.EXE", "4", "1"};
    read_link_arguments(3, args);
    ASSERT_NO_THROW(run_link()) << c.steps[0];
    EXPECT_EQ(fresh.out(OWN), "\xA6" + c.host_gets) << c.steps[0];
    auto logs = fresh.log_texts();
    bool aborted = std::find(logs.begin(), logs.end(), "Ann aborted the pellomire on line 2.") != logs.end();
    EXPECT_EQ(aborted, c.aborted) << c.steps[0];
    EXPECT_EQ(fresh.wakes[fresh.task(CALLER)], 1) << c.steps[0];
  }
}

TEST_F(Bridge, HostOutputBetweenTildesDoesNotResetTheCount) {
  then([](fake::FakeKernel& k) {
    k.arrive(CALLER, "~");
    k.arrive(OWN, "H");
  });
  then_caller("~");
  then_host("I");
  then_caller("~");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(caller_got(), "HI");
  EXPECT_EQ(host_got(), "");
  auto logs = k.log_texts();
  EXPECT_EQ(logs[2], "Ann aborted the pellomire on line 2.");
  EXPECT_EQ(logs[3], "Pellomire deactivated on line 2.");
  expect_deactivated();
}

TEST_F(Bridge, InformationRequestIsAnsweredWithTheWholeBlock) {
  then_host(
      "ab\xA7"
      "cd");
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(caller_got(), "abcd");
  EXPECT_EQ(host_got(), "\xE6" + block());
  EXPECT_NE(block().find("USERNAME: Ann\rCITY: Salem\rSTATE: \rTIME: 30\r"), std::string::npos);
  EXPECT_NE(block().find("LASTLOGON: 12/02/19\r"), std::string::npos);
}

TEST_F(Bridge, AThousandRequestsInARowGetAThousandBlocks) {
  then_host(std::string(1000, '\xA7'));
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  std::string one = "\xE6" + block();
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += one;
  EXPECT_EQ(host_got(), expected);
  EXPECT_EQ(caller_got(), "");
}

TEST_F(Bridge, CallerKeysWaitingDuringABlockFollowIt) {
  then([](fake::FakeKernel& k) {
    k.arrive(OWN, "\xA7");
    k.arrive(CALLER, "k");
  });
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  // The caller's port is tested first: its key goes before the block.
  EXPECT_EQ(host_got(), "k\xE6" + block());
}

TEST_F(Bridge, EndByteDeactivatesAndPurgesWhatFollows) {
  then_host(
      "x\xE5"
      "stale");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(caller_got(), "x");
  EXPECT_TRUE(k.incoming[OWN].empty());
  EXPECT_EQ(k.log_texts()[2], "Pellomire deactivated on line 2.");
  EXPECT_TRUE(in_order({"msg 0 type 18 line 2 len 37", "purge_in 4"}));
  expect_deactivated();
  EXPECT_EQ(k.activity(CALLER), "Pellomire");
}

// What the host sent while no bridge ran (the tail of a session whose
// caller hung up, a request for information, an end byte) is dropped
// before the carrier goes on: the new caller sees none of it, it gets no
// block and it does not end the bridge.
TEST_F(Bridge, BytesFromBeforeTheBridgeAreDropped) {
  k.arrive(OWN, "old menu\xA7\xE5");
  then_host("new\xE5");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(caller_got(), "new");
  EXPECT_EQ(host_got(), "");
  expect_deactivated();
}

TEST_F(Bridge, StopMessageOnTheCallersLineEndsItLikeTheEndByte) {
  then([](fake::FakeKernel& k) { k.post_header(k.input_channel(CALLER), 8, CALLER); });
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(k.log_texts()[2], "Pellomire deactivated on line 2.");
  expect_deactivated();
}

TEST_F(Bridge, UnexpectedMessagesAreLoggedAndTheBridgeGoesOn) {
  then([](fake::FakeKernel& k) {
    k.post_header(k.input_channel(OWN), 9, 1);
    k.post_header(k.input_channel(CALLER), 1, CALLER);
  });
  then_host("z\xE5");
  then_stop();
  EXPECT_TRUE(run());
  auto logs = k.log_texts();
  EXPECT_EQ(logs[2], "Pellomire error, received message type 9 in game loop.");
  EXPECT_EQ(logs[3], "Pellomire error, received message type 1 from user.");
  EXPECT_EQ(caller_got(), "z");
  expect_deactivated();
}

TEST_F(Bridge, SecondRequestIsRefusedAndWoken) {
  then_request(1);
  then_host("q\xE5");
  then_stop();
  EXPECT_TRUE(run());
  auto replies = k.sent_to(k.output_channel(1));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type(), 1);
  EXPECT_EQ(replies[0].line(), 1);
  EXPECT_EQ(replies[0].text(), IN_USE_TEXT);
  EXPECT_EQ(k.wakes[k.task(1)], 1);
  EXPECT_EQ(caller_got(), "q");
  expect_deactivated();
}

TEST_F(Bridge, UnloadDuringABridgeEndsTheProgramWithoutDeactivating) {
  then_host("h");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(caller_got(), "h");
  EXPECT_EQ(k.trace.back(), "msg 0 type 0 line 4 len 4");
  EXPECT_EQ(std::count(k.trace.begin(), k.trace.end(), "purge_out 4"), 0);
  EXPECT_EQ(k.control[OWN], 1);
  EXPECT_EQ(k.wakes[k.task(CALLER)], 0);
  EXPECT_EQ(k.lines[OWN].availability(), 'I');
}

// Many bytes are moved at a time, but none past the byte that ends the
// bridge: the caller's next keys stay on the caller's line for the BBS,
// and the host's tail after the end reaches no one.
TEST_F(Bridge, BytesPastTheEndOfTheBridgeAreNotMoved) {
  then_caller("ab~~~cd");
  then_stop();
  EXPECT_TRUE(run());
  EXPECT_EQ(host_got(), "ab");
  EXPECT_EQ(std::string(k.incoming[CALLER].begin(), k.incoming[CALLER].end()), "cd");

  fake::FakeKernel fresh{LINES};
  timed(fresh);
  fake::UseBackend use_fresh{fresh};
  reset_link_state();
  fresh.post_init(0);
  fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 327, CALLER); });
  fresh.then([](fake::FakeKernel& k) { k.arrive(OWN, "xy\xE5zz"); });
  fresh.then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 8, 0); });
  const char* args[] = {"PELLOMIR.EXE", "4", "0"};
  read_link_arguments(3, args);
  ASSERT_NO_THROW(run_link());
  EXPECT_EQ(fresh.out(CALLER).substr(greeting().size()), "xy");
}

TEST_F(Bridge, AMegabyteEachWayArrivesWholeAndInOrder) {
  std::mt19937 rng(8);
  std::string to_caller, to_host;
  while (to_caller.size() < (1u << 20)) {
    char b = static_cast<char>(rng());
    if (b != 0x0C && b != '\xA7' && b != '\xE5') to_caller.push_back(b);
  }
  while (to_host.size() < (1u << 20)) {
    char b = static_cast<char>(rng());
    if (b != '~' && b != '\xE6') to_host.push_back(b);
  }
  then([&](fake::FakeKernel& k) {
    k.arrive(OWN, to_caller);
    k.arrive(CALLER, to_host);
  });
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run({"PELLOMIR.EXE", "4", "0"}));
  EXPECT_TRUE(caller_got() == to_caller);
  EXPECT_TRUE(host_got() == to_host);
}

TEST_F(Bridge, EveryPassWithoutAnEventYields) {
  for (int i = 0; i < 20; ++i) then_nothing();
  then_host("\xE5");
  then_stop();
  EXPECT_TRUE(run());
  // A quiet pass polls both ports and both channels once, then yields.
  long quiet = std::count(k.calls_per_yield.begin(), k.calls_per_yield.end(), 5L);
  EXPECT_GE(quiet, 20);
}

}  // namespace
}  // namespace pellomir
