// receive_caller_info over the fake port: the handshake's bytes and timing,
// the block reading, and the ways it ends.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/data/host_state.h"
#include "tests/host/support/data_fixture.h"
#include "host/core/caller_info.h"
#include "host/term/input.h"
#include "host/term/port_driver.h"

namespace data_test {
namespace {

const std::string DONE = "\nTransfer of user information complete......";

// A block as the link sends it: key, colon, blank, value, CR.
std::string block(int time, const char* name = "Joe Caller") {
  return std::string("USERNAME: ") + name + "\rCITY: Springfield\rSTATE: IL\rTIME: " + std::to_string(time) +
         "\rLEVEL: 100\rAGE: 33\rSEX: M\rLASTLOGON: 12/20/26\rLINELENGTH: 80\r"
         "SCREENLINES: 24\rSYSOPSTATS: 0\rSUBOPSTATS: 0\rGRAPHICS: 1\rUSERNUMBER: 42\r"
         "REALNAME: Joseph Caller\rHOMEPHONE: 555-123-4567\rDATAPHONE: 555-765-4321\r"
         "USERPASSWORD: SECRET\rLOGONS: 1234\rLASTLOGONTIME: 9:5\rCREDITS: 5000\r"
         "BIRTHDATE: 07/04/93\rEXPIRES: 01/01/27\rCOMMENT: Hello there\rEND:\r";
}

// A port whose line drops at a given time of the fake clock.
class TimedCarrierPort : public platform::FakePort {
 public:
  explicit TimedCarrierPort(platform::FakeClock* c) : FakePort(c), clock_(c) {}
  bool carrier() override { return carrier_on && (drop_at_ms < 0 || clock_->monotonic_ms() < drop_at_ms); }
  int64_t drop_at_ms = -1;

 private:
  platform::FakeClock* clock_;
};

class ReceiveTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    start = clock.now();
    // The far end: note every byte with the second it was sent in, and
    // answer each 0xA7 after `reply_delay_ms` (never when negative).
    port.on_send = [this](uint8_t b) {
      sends.emplace_back(b, clock.now() - start);
      if (b == 0xA7 && reply_delay_ms >= 0) {
        port.push("\xE6" + block(replies == 0 ? 45 : 44), clock.monotonic_ms() + reply_delay_ms);
        ++replies;
      }
      if (b == 0xE5 && ++ends == drop_on_end) port.carrier_on = false;
      // A host that never gives up would wait for ever: answer at last, so
      // the test fails on the bytes instead of hanging.
      if (sends.size() == 200)
        port.push(
            "\xE6"
            "END:\r");
    };
  }

  // The next n bytes that arrive on the port (the fake clock moves to them),
  // and then whether anything else ever arrives.
  std::string take(size_t n) {
    std::string rest;
    for (size_t i = 0; i < n; ++i) rest.push_back(static_cast<char>(port.receive()));
    return rest;
  }
  bool more_arrives() {
    clock.advance_ms(3600 * 1000);
    return port.byte_waiting();
  }

  int64_t start = 0;
  int reply_delay_ms = -1;
  int replies = 0;
  int ends = 0;
  int drop_on_end = -1;
  std::vector<std::pair<uint8_t, int64_t>> sends;
};

using Sends = std::vector<std::pair<uint8_t, int64_t>>;

TEST_F(ReceiveTest, SlowReplyIsAskedForAgainAtTheSecondTickAndTheDuplicateStaysForTheSession) {
  reply_delay_ms = 3000;
  host::receive_caller_info();
  EXPECT_EQ(sends, (Sends{{0xA7, 0}, {0xA7, 2}}));
  EXPECT_EQ(clock.now() - start, 3);
  EXPECT_STREQ(host::caller.username, "Joe Caller");
  EXPECT_EQ(host::caller.time, 45);
  EXPECT_STREQ(host::caller.comment, "Hello there");
  // Nothing of the exchange goes back over the wire; the local screen says
  // it is done.
  EXPECT_EQ(port.sent, "\xA7\xA7");
  EXPECT_NE(console.find(DONE), std::string::npos);
  EXPECT_FALSE(host::echo_off);
  // The answer to the second request arrives later, whole, as caller input.
  const std::string duplicate = "\xE6" + block(44);
  EXPECT_EQ(take(duplicate.size()), duplicate);
  EXPECT_FALSE(more_arrives());
}

TEST_F(ReceiveTest, PromptReplyIsReadAtOnce) {
  reply_delay_ms = 0;
  host::receive_caller_info();
  EXPECT_EQ(sends, (Sends{{0xA7, 0}}));
  EXPECT_EQ(clock.now(), start);
  EXPECT_EQ(host::caller.logons, 1234u);
  EXPECT_EQ(host::caller.sysopname[0], 0);  // never sent, still empty
}

TEST_F(ReceiveTest, MissingReplyEndsTheFirstRequestWhenTheLineGoesDown) {
  // Outside a session carrier_lost reports nothing; the link ends the
  // bridge on the first 0xE5 and the host sees the line down.
  drop_on_end = 1;
  host::receive_caller_info();
  EXPECT_EQ(sends, (Sends{{0xA7, 0}, {0xA7, 2}, {0xA7, 4}, {0xA7, 6}, {0xE5, 6}}));
  EXPECT_EQ(host::caller.time, 999);
  EXPECT_EQ(host::caller.username[0], 0);
  EXPECT_EQ(console.find(DONE), std::string::npos);
}

TEST_F(ReceiveTest, EndRequestsComeOncePerWaitNotOncePerPass) {
  drop_on_end = 4;
  host::in_session = true;  // a request after a game: carrier_lost ends it
  host::last_tick = static_cast<int32_t>(start);
  host::receive_caller_info();
  EXPECT_EQ(sends,
            (Sends{{0xA7, 0}, {0xA7, 2}, {0xA7, 4}, {0xA7, 6}, {0xE5, 6}, {0xE5, 7}, {0xA7, 8}, {0xE5, 8}, {0xE5, 9}}));
  EXPECT_EQ(host::caller.time, 999);
}

TEST_F(ReceiveTest, LocalKeysWhileWaitingAreSwallowedAndLocalE6CountsAsTheReply) {
  keyboard.type("xy");
  port.push("\xE6" + block(30), clock.monotonic_ms() + 1500);
  host::receive_caller_info();
  EXPECT_TRUE(keyboard.keys.empty());
  EXPECT_EQ(host::caller.time, 30);
  EXPECT_EQ(host::caller.username[0], 'J');

  host::reset_caller();
  keyboard.type("\xE6");
  port.push("TIME: 12\rEND:\r");
  host::receive_caller_info();
  EXPECT_EQ(host::caller.time, 12);
}

TEST_F(ReceiveTest, BlockCutByLostCarrierKeepsWhatWasReadAndNoMore) {
  TimedCarrierPort line(&clock);
  platform::use_port(&line);
  host::in_session = true;
  host::last_tick = static_cast<int32_t>(start);
  line.push("\xE6USERNAME: Joe\rCITY: Spring");
  line.drop_at_ms = clock.monotonic_ms() + 2500;
  host::receive_caller_info();
  EXPECT_STREQ(host::caller.username, "Joe");
  EXPECT_EQ(host::caller.city[0], 0);  // the partial line is not parsed
  EXPECT_FALSE(host::echo_off);
  EXPECT_EQ(console.find(DONE), std::string::npos);
  EXPECT_EQ(line.sent, "\xA7");
  platform::use_port(&port);
}

TEST_F(ReceiveTest, FirstBlockCutByTheLineDroppingEndsTheReadingToo) {
  // Outside a session the bare line state ends the block as well: a link
  // that went away half-way does not leave the host waiting for END:.
  TimedCarrierPort line(&clock);
  platform::use_port(&line);
  ASSERT_FALSE(host::in_session);
  line.push("\xE6USERNAME: Ann\rCITY: Spring");
  line.drop_at_ms = clock.monotonic_ms() + 2500;
  host::receive_caller_info();
  EXPECT_STREQ(host::caller.username, "Ann");
  EXPECT_EQ(host::caller.city[0], 0);
  EXPECT_FALSE(host::echo_off);
  EXPECT_FALSE(host::watch_line);
  EXPECT_FALSE(host::carrier_lost());  // outside the request the line is not watched
  platform::use_port(&port);
}

TEST_F(ReceiveTest, LongAndOddLinesAreSplitAndCutWithoutOverrun) {
  const std::string x75(75, 'x');
  std::string five_hundred = "CITY: " + x75 + "TIME: 45" + std::string(500 - 89, 'y');
  ASSERT_EQ(five_hundred.size(), 500u);
  std::string lines;
  lines += "\r";                                        // 0 characters
  lines += "COMMENT: " + std::string(72, 'c') + "\r";   // 81: taken whole, the CR is an empty line
  lines += "USERNAME: " + std::string(72, 'u') + "\r";  // 82: the last character is a line of its own
  lines += five_hundred + "\r";                         // split every 81 characters
  lines += std::string("STATE: A\0B\r", 11);            // a zero byte is a blank
  lines += "REALNAME: \xFF\xFE\r";
  lines += "END:\r";
  port.push("\xE6" + lines);
  host::receive_caller_info();
  EXPECT_EQ(std::string(host::caller.comment), std::string(31, 'c'));
  EXPECT_EQ(std::string(host::caller.username), std::string(31, 'u'));
  EXPECT_EQ(std::string(host::caller.city), std::string(40, 'x'));
  EXPECT_EQ(host::caller.time, 45);  // the second piece of the long line starts with a key
  EXPECT_STREQ(host::caller.state, "A B");
  EXPECT_STREQ(host::caller.realname, "\xFF\xFE");
  EXPECT_NE(console.find(DONE), std::string::npos);
  EXPECT_EQ(port.sent, "\xA7");  // nothing echoed
}

// The bytes of a block line as they arrive: a backspace does not rub out
// what came before (so a value cannot turn its own line into another key),
// nothing is sent back, and no control reaches the record.
TEST_F(ReceiveTest, ControlBytesInTheBlockNeitherEditTheLineNorReachTheRecord) {
  std::string lines;
  lines += "USERNAME: " + std::string(10, '\b') + "TIME: 32767\r";
  lines += "CITY: \x1b[2J\x1b]0;owned\x07\r";
  lines += "REALNAME: Ann\nBob\x1a\x7f\r";
  lines += std::string("COMMENT: \0\0x\r", 13);
  lines += "END:\r";
  port.push("\xE6" + lines);
  host::receive_caller_info();
  EXPECT_EQ(std::string(host::caller.username), std::string(10, ' ') + "TIME: 32767");
  EXPECT_EQ(host::caller.time, 999);
  EXPECT_STREQ(host::caller.city, " [2J ]0;owned ");
  EXPECT_STREQ(host::caller.realname, "Ann Bob  ");
  EXPECT_STREQ(host::caller.comment, "  x");
  EXPECT_EQ(port.sent, "\xA7");
  EXPECT_NE(console.find(DONE), std::string::npos);
  EXPECT_EQ(console.find("\x1b[2J"), std::string::npos);
}

}  // namespace
}  // namespace data_test
