// pellomir under the real bbskernel: a test host on the host line's cable
// and test callers on telnet.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "link/day_number.h"
#include "tests/link/bbs_rig.h"

namespace {

using harness::BbsRig;
using harness::TelnetCaller;
using harness::TestUser;

// Runs the link end to end and checks what each side of a bridge receives, what the log says and
// what the line record holds. The fixture boots a new rig for each test and waits until the host
// line is free. Bridge tests then call bridged and, unless the caller hangs up, finish with
// expect_handed_back. On the wire 0xA6 tells the host that a bridge is on, 0xA7 from the host asks
// for the caller's data, 0xE6 opens the answer and 0xE5 ends the bridge. The number here must
// agree with /C4 in boot, the sysop commands and the log texts, which spell it out.
constexpr int HOST_LINE = 4;
// The same text stands in greeting() of link_fixture.h, so a change of wording touches both.
const std::string GREETING =
    "\r\nPlease wait while the pellomire activates the network."
    "\r\nIf no connection is made within 10 seconds hit the ~ key 3 times.";
const std::string IN_USE = "\rI'm sorry, but the Pellomire is in use at this moment, please try again...\r";

// Cuts at each CR and keeps only ended lines: "A: 1\rEND:\r" gives two entries, while "A: 1\rEND:"
// gives one, because text after the last CR is dropped. Two CRs in a row give an empty entry.
std::vector<std::string> split_cr(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\r') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// The user and the boot are kept apart so that a derived fixture can change the user before
// anything is started.
struct LinkUnderKernel : ::testing::Test {
  BbsRig rig{6, {HOST_LINE}};
  TestUser user;

  void SetUp() override { boot(); }
  // The user goes in before the kernel starts. The waits then hold the test back until the link
  // can take a request; a failed step here is fatal, so the test body does not run.
  void boot() {
    ASSERT_TRUE(rig.add_user(user));
    ASSERT_TRUE(rig.start({"TARNWICK.EXE /L /C4 /D"})) << rig.log();
    ASSERT_TRUE(rig.wait_log("Pellomire v1.7 active on line 4.")) << rig.log();
    ASSERT_TRUE(rig.wait_link_free(HOST_LINE)) << rig.log();
  }
  // A logged-in caller bridged to the host: the greeting is read, and the
  // host has read 0xA6.
  std::unique_ptr<TelnetCaller> bridged(const TestUser& u) {
    // ASSERT macros need a void function, so each failure is recorded by hand and a null pointer
    // returned. Tests must check the result before using it.
    auto c = rig.log_in(u);
    if (!c) {
      ADD_FAILURE() << "login failed\n" << rig.log();
      return nullptr;
    }
    if (!BbsRig::enter_doors(*c)) {
      ADD_FAILURE() << "no greeting: " << c->got() << "\n" << rig.log();
      return nullptr;
    }
    if (!rig.host().wait_for("\xA6")) {
      ADD_FAILURE() << "no 0xA6 at the host\n" << rig.log();
      return nullptr;
    }
    return c;
  }
  // The bridge ended: the host's carrier dropped and the caller is back at
  // the BBS menu.
  void expect_handed_back(TelnetCaller& c) {
    EXPECT_TRUE(rig.host().wait_carrier(false)) << rig.log();
    EXPECT_TRUE(c.wait_for("Command? ")) << c.got() << "\n" << rig.log();
    EXPECT_TRUE(rig.wait_log("is done with the line")) << rig.log();
    EXPECT_TRUE(rig.wait_link_free(HOST_LINE)) << rig.log();
  }
};

TEST_F(LinkUnderKernel, AnnouncesItselfWithTheControlOutputOff) {
  const bbs::LineRecord& r = rig.record(HOST_LINE);
  EXPECT_EQ(r.status.get(), 26);
  EXPECT_EQ(r.resident.get(), 1);
  // Ten bytes are compared with memcmp because the text holds zeros, at which a string comparison
  // would stop. The 'A' at index 8 is the availability letter.
  EXPECT_EQ(0, std::memcmp(r.activity, "Pellmir\0A\0", 10));
  EXPECT_TRUE(rig.wait_log("link active (task")) << rig.log();
  // Gives a wrong byte time to arrive before the checks that there is none.
  rig.host().drain(200);
  EXPECT_FALSE(rig.host().carrier());
  EXPECT_EQ(rig.host().got(), "");
}

TEST_F(LinkUnderKernel, BridgeGreetsSignalsAndPassesBytesBothWays) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  // Carrier came on before 0xA6, which is the first byte the host got.
  ASSERT_TRUE(rig.host().carrier());
  ASSERT_FALSE(rig.host().snapshot_positions().empty());
  EXPECT_EQ(rig.host().snapshot_positions().back(), 0u);
  EXPECT_EQ(rig.host().take(), "\xA6");
  // Earlier output to the caller comes before the greeting, so only the tail is compared. This
  // also shows that nothing follows the greeting.
  EXPECT_EQ(c->got().substr(c->got().size() - GREETING.size()), GREETING);
  EXPECT_EQ(rig.activity(0), "Pellomire");
  EXPECT_EQ(rig.record(HOST_LINE).availability(), 'I');
  EXPECT_TRUE(rig.wait_log("Pellomire activated on line 4 by line 0.")) << rig.log();
  c->take();

  // Caller to host: every byte but "~" and the reply byte; the kernel's
  // telnet turns CR LF into CR.
  std::string typed, passed;
  // Starts at 1 and skips three values, which gives 252 bytes; zero is added below between two
  // letters.
  for (int b = 1; b < 256; ++b)
    if (b != '~' && b != '\r' && b != '\n') typed.push_back(static_cast<char>(b));
  // The explicit length 8 keeps the zero and what follows it. The literal is split after \xFF
  // because the "a" would otherwise be read as a further hex digit. With these, 260 bytes are
  // typed and 258 pass, since 0xE6 occurs twice.
  typed += std::string(
      "\xA6\xA7\xE5\xE6\xFF"
      "a\0b",
      8);
  for (char b : typed)
    if (b != '\xE6') passed.push_back(b);
  c->send(typed + "\r\n");
  // The extra byte is the single CR left of the CR LF.
  ASSERT_TRUE(rig.host().wait_for_bytes(passed.size() + 1)) << rig.host().got().size();
  EXPECT_EQ(rig.host().take(), passed + "\r");

  // Host to caller: every byte but the three the link acts on.
  std::string output;
  for (int b = 0; b < 256; ++b)
    if (b != 0x0C && b != 0xA7 && b != 0xE5) output.push_back(static_cast<char>(b));
  rig.host().send(output);
  ASSERT_TRUE(c->wait_for_bytes(output.size())) << c->got().size();
  EXPECT_EQ(c->take(), output);

  // Form feed to a caller with ANSI graphics.
  rig.host().send(
      "a\x0C"
      "b");
  // The link replaces 0x0C with the ANSI clear-screen sequence; the letters on both sides show
  // that nothing else is added or lost.
  ASSERT_TRUE(c->wait_for("a\x1b[2Jb")) << c->got();

  rig.host().send("\xE5");
  expect_handed_back(*c);
  EXPECT_EQ(rig.activity(0), "Pellomire") << "the caller's activity is not restored";
}

TEST_F(LinkUnderKernel, InformationRequestGetsTheBlockLineByLine) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  rig.host().take();
  c->take();
  rig.host().send("\xA7");
  ASSERT_TRUE(rig.host().wait_for("END:\r")) << rig.host().got();
  std::string got = rig.host().take();
  ASSERT_EQ(got.substr(0, 1), "\xE6");

  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // std::tm counts years from 1900 and months from 0, hence the two corrections.
  uint16_t today = pellomir::encode_day_number(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  char today_text[32];
  std::snprintf(today_text, sizeof today_text, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  // Comparing the whole list also fixes the order and rules out extra lines. The age is whole days
  // divided by 365 without leap days: for this birthdate 16800 days give 46, one day before the
  // 46th birthday. The cast keeps the difference in 16 bits, like the day numbers.
  const std::vector<std::string> expected = {
      "USERNAME: Ann Smith",
      "CITY: Springfield",
      "STATE: OR",
      "TIME: 60",
      "LEVEL: 55",
      "AGE: " + std::to_string(static_cast<uint16_t>(today - user.birthdate) / 365),
      "SEX: M",
      "LASTLOGON: 12/02/19",
      "LINELENGTH: 79",
      "SCREENLINES: 25",
      "SYSOPSTATS: 0",
      "SUBOPSTATS: 1",
      "GRAPHICS: 1",
      "USERNUMBER: " + std::to_string(user.id),
      "REALNAME: Ann Q. Smith",
      "HOMEPHONE: 555-1234",
      "DATAPHONE: 555-1234",
      "USERPASSWORD: ",
      "LOGONS: 42",
      "LASTLOGONTIME: 9:5",
      "CREDITS: -12",
      "BIRTHDATE: 06/15/80",
      std::string("EXPIRES: ") + today_text,
      "COMMENT: ",
      "END:",
  };
  EXPECT_EQ(split_cr(got.substr(1)), expected);

  // Two requests in a row: two whole replies; the caller sees none of it.
  rig.host().send("\xA7\xA7");
  // Counts the closing lines, because waiting for the text alone would be satisfied by the first
  // reply.
  ASSERT_TRUE(rig.host().wait_until([&] { return BbsRig::count(rig.host().got(), "END:\r") == 2; }));
  EXPECT_EQ(rig.host().take(), got + got);
  c->drain(100);
  EXPECT_EQ(c->got(), "");
  rig.host().send("\xE5");
  expect_handed_back(*c);
}

TEST_F(LinkUnderKernel, EndPurgesTheHostLineDropsCarrierAndWakesTheCaller) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  c->take();
  // All of it goes out in one send, so "stale" is already behind the end byte when the link reads
  // that byte.
  rig.host().send(
      "bye\xE5"
      "stale");
  expect_handed_back(*c);
  // Only the start is compared, since the BBS menu follows in the same buffer.
  EXPECT_EQ(c->got().substr(0, 3), "bye");
  EXPECT_EQ(c->got().find("stale"), std::string::npos);
  EXPECT_TRUE(rig.wait_log("Pellomire deactivated on line 0.")) << rig.log();

  // The next bridge starts clean: nothing stale reaches the next caller.
  rig.host().take();
  c->take();
  ASSERT_TRUE(BbsRig::enter_doors(*c));
  // The host must wait for 0xA6 before it sends: a starting bridge purges the host line's input,
  // and earlier bytes would be lost with it.
  ASSERT_TRUE(rig.host().wait_for("\xA6"));
  rig.host().send("fresh");
  ASSERT_TRUE(c->wait_for("fresh"));
  EXPECT_EQ(c->got().find("stale"), std::string::npos);
  rig.host().send("\xE5");
  expect_handed_back(*c);
}

TEST_F(LinkUnderKernel, ThreeTildesEndTheBridge) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  rig.host().take();
  // The count goes 1, 2, back to 0 at the "x", then 1, 2. The single "~" sent later makes three,
  // so the count must also last across separate sends.
  c->send("~~x~~");
  ASSERT_TRUE(rig.host().wait_for("x"));
  c->send("~");
  expect_handed_back(*c);
  EXPECT_EQ(rig.host().got(), "x");
  EXPECT_TRUE(rig.wait_log("Ann Smith aborted the pellomire on line 0.")) << rig.log();
}

TEST_F(LinkUnderKernel, CallerHangingUpEndsTheBridge) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  // No menu can be awaited on a closed connection, so the end is checked from the host, the log
  // and the line only.
  c->close_now();
  EXPECT_TRUE(rig.host().wait_carrier(false)) << rig.log();
  EXPECT_TRUE(rig.wait_log("Pellomire deactivated on line 0.")) << rig.log();
  EXPECT_TRUE(rig.wait_link_free(HOST_LINE)) << rig.log();
}

TEST_F(LinkUnderKernel, SecondRequestWhileBridgingGetsTheInUseText) {
  TestUser bob;
  bob.name = "Bob";
  bob.password = "secret2";
  ASSERT_TRUE(rig.add_user(bob));
  auto a = bridged(user);
  ASSERT_TRUE(a);
  // A request that passed the loader's search just before the link marked
  // itself in use: the loader finds the link free and asks it.
  auto b = rig.log_in(bob);
  ASSERT_TRUE(b);
  // During a bridge this letter is 'I'. Setting it by hand makes the loader pass the request on,
  // so that the link itself has to refuse it.
  rig.record(HOST_LINE).availability() = 'A';
  b->send("D");
  ASSERT_TRUE(b->wait_for("please try again...")) << b->got() << "\n" << rig.log();
  EXPECT_NE(b->got().find("\r\nI'm sorry, but the Pellomire is in use at this moment, please try again...\r\n"),
            std::string::npos)
      << b->got();
  EXPECT_TRUE(b->wait_for("Command? ")) << b->got();
  // The first caller's bridge goes on.
  rig.host().take();
  a->take();
  a->send("still here");
  EXPECT_TRUE(rig.host().wait_for("still here"));
  rig.host().send("\xE5");
  expect_handed_back(*a);
}

TEST_F(LinkUnderKernel, ResetRecordIsAnnouncedAgain) {
  rig.sysop("reset 4");
  EXPECT_TRUE(rig.wait_log("Pellomire error, lost network, re-initializing.")) << rig.log();
  EXPECT_TRUE(rig.wait_log("Pellomire v1.7 re-initialized on line 4")) << rig.log();
  EXPECT_TRUE(rig.wait_link_free(HOST_LINE)) << rig.log();
  EXPECT_EQ(rig.record(HOST_LINE).resident.get(), 1);
  // One entry comes from the boot and one from the announcement after the reset.
  EXPECT_EQ(BbsRig::count(rig.log(), "link active (task"), 2u);
  EXPECT_FALSE(rig.host().carrier());
  // Still serving.
  auto c = bridged(user);
  ASSERT_TRUE(c);
  rig.host().send("\xE5");
  expect_handed_back(*c);
}

TEST_F(LinkUnderKernel, StopMessageUnloadsTheLink) {
  rig.sysop("kill 4");
  EXPECT_TRUE(rig.wait_log("link leaving (task 2 (pellomir))")) << rig.log();
  EXPECT_TRUE(rig.wait_log("task 2 (pellomir): Pellomire in line 4 removed from memory at ")) << rig.log();
  EXPECT_TRUE(rig.wait_log("link ends (task 2 (pellomir))")) << rig.log();
  EXPECT_TRUE(rig.wait_log("task 2 (pellomir) ended with exit status 0")) << rig.log();
  std::string log = rig.log();
  // The waits above prove only that the entries exist; their positions in one copy of the log
  // prove the order.
  EXPECT_LT(log.find("link leaving (task 2"), log.find("removed from memory"));
  EXPECT_LT(log.find("removed from memory"), log.find("link ends (task 2"));
}

TEST_F(LinkUnderKernel, AMegabyteEachWayWithoutPauseArrivesWholeAndInOrder) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  rig.host().take();
  c->take();
  // Every byte value but the few the link or the caller's telnet act on.
  std::string down, up;
  // Since 7 is odd, each run of 256 steps goes through all byte values, and i / 256 shifts the
  // next run by one: i = 0 gives 0, i = 256 gives 1793, which is 1 as a byte. A lost or repeated
  // run of 256 therefore shows up in the comparison.
  for (size_t i = 0; down.size() < (1u << 20); ++i) {
    char b = static_cast<char>(i * 7 + i / 256);
    // The values above 0x7F are written as char literals because char may be signed; a plain 0xA7
    // would then never equal b.
    if (b != 0x0C && b != '\xA7' && b != '\xE5') down.push_back(b);
  }
  for (size_t i = 0; up.size() < (1u << 20); ++i) {
    char b = static_cast<char>(i * 13 + i / 256);
    if (b != '~' && b != '\xE6' && b != '\r' && b != '\n' && b != '\0') up.push_back(b);
  }
  std::thread host_sends([&] { rig.host().send(down); });
  std::thread caller_sends([&] { c->send(up); });
  // Both ends read in turn, so that neither direction waits on the other.
  auto deadline = harness::Clock::now() + std::chrono::seconds(60);
  bool down_ok = false, up_ok = false;
  while (!(down_ok && up_ok) && harness::Clock::now() < deadline) {
    c->read_some(5);
    rig.host().read_some(5);
    // Uses "at least", so that surplus bytes end the loop and fail the comparison below.
    down_ok = c->got().size() >= down.size();
    up_ok = rig.host().got().size() >= up.size();
  }
  // Both threads must be joined before the first ASSERT: it returns on failure, and destroying a
  // joinable std::thread terminates the program.
  host_sends.join();
  caller_sends.join();
  ASSERT_TRUE(down_ok) << c->got().size();
  ASSERT_TRUE(up_ok) << rig.host().got().size();
  // Compared inside EXPECT_TRUE, so a failure does not print a megabyte of bytes.
  EXPECT_TRUE(c->take() == down);
  EXPECT_TRUE(rig.host().take() == up);
  rig.host().send("\xE5");
  expect_handed_back(*c);
}

TEST_F(LinkUnderKernel, AThousandRequestsInARowGetAThousandBlocks) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  rig.host().take();
  c->take();
  rig.host().send("\xA7");
  ASSERT_TRUE(rig.host().wait_for("END:\r"));
  // The first reply is the model for the thousand, so no field of the block may change while they
  // are sent.
  const std::string one = rig.host().take();
  rig.host().send(std::string(1000, '\xA7'));
  ASSERT_TRUE(rig.host().wait_for_bytes(one.size() * 1000, 60000)) << rig.host().got().size();
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += one;
  EXPECT_TRUE(rig.host().take() == expected);
  c->drain(100);
  EXPECT_EQ(c->got(), "");
  rig.host().send("\xE5");
  expect_handed_back(*c);
}

struct LinkWithoutGraphics : LinkUnderKernel {
  void SetUp() override {
    // Must be set before boot, which hands the user to the rig. The base SetUp is not called, as
    // it would boot a second time.
    user.ansi = 0;
    boot();
  }
};

TEST_F(LinkWithoutGraphics, FormFeedPassesUnchanged) {
  auto c = bridged(user);
  ASSERT_TRUE(c);
  c->take();
  rig.host().send(
      "a\x0C"
      "b");
  ASSERT_TRUE(c->wait_for("b")) << c->got();
  EXPECT_EQ(c->got(),
            "a\x0C"
            "b");
  rig.host().send("\xA7");
  ASSERT_TRUE(rig.host().wait_for("END:\r"));
  // The CR on both sides pins the whole line, so neither a longer name nor a longer value can
  // match.
  EXPECT_NE(rig.host().got().find("\rGRAPHICS: 0\r"), std::string::npos);
  rig.host().send("\xE5");
  expect_handed_back(*c);
}

}  // namespace
