// Keys, the caller's time account and the input forms.
#include "host/term/input.h"

#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/host_state.h"
#include "host/term/port_driver.h"
#include "host/term/local_screen.h"
#include "tests/host/support/spine_fixture.h"

namespace {

using spine_test::SpineTest;

class Input : public SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    host::set_window_top(1);
    host::clear_window();
    host::last_tick = static_cast<int32_t>(clock.now());
  }
  std::string line(uint16_t max) {
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    host::input_line(buffer, max);
    EXPECT_EQ(buffer[std::strlen(buffer)], '\0');
    return buffer;
  }
};

TEST_F(Input, TimeAccountCountsOneMinutePerCallAfterSixtyOneSeconds) {
  host::in_session = true;
  host::caller.time = 10;
  int32_t start = host::last_tick;
  clock.advance_ms(60'000);
  EXPECT_FALSE(host::key_ready());
  EXPECT_EQ(host::caller.time, 10);  // exactly 60 seconds: nothing
  EXPECT_EQ(host::last_tick, start);
  clock.advance_ms(1'000);
  host::key_ready();
  EXPECT_EQ(host::caller.time, 9);
  EXPECT_EQ(host::last_tick, start + 61);
  clock.advance_ms(600'000);  // ten minutes without a call
  host::key_ready();
  EXPECT_EQ(host::caller.time, 8);
  host::key_ready();
  EXPECT_EQ(host::caller.time, 8);
  EXPECT_EQ(port.sent, "");
}

TEST_F(Input, NothingCountedOutsideASession) {
  host::caller.time = 1;
  clock.advance_ms(3'600'000);
  EXPECT_FALSE(host::key_ready());
  EXPECT_EQ(host::caller.time, 1);
}

TEST_F(Input, OutOfTimeAnnouncesOncePerWaitAndEndsEveryCall) {
  host::in_session = true;
  host::caller.time = 1;
  host::caller.graphics = 0;
  host::config.text_color = 3;
  clock.advance_ms(61'000);
  keyboard.type("k");
  EXPECT_FALSE(host::key_ready());
  EXPECT_EQ(host::caller.time, 0);
  EXPECT_EQ(port.take_sent(), "\r\nYou are out of time for today!\xE5");
  EXPECT_FALSE(host::key_ready());
  EXPECT_EQ(port.take_sent(), "") << "no wait between the two calls";
  host::give_up_slice();
  host::caller.graphics = 1;
  EXPECT_FALSE(host::key_ready());
  EXPECT_EQ(port.take_sent(), "\r\n\x1b[0;1;37;40mYou are out of time for today!\xE5");
  EXPECT_EQ(keyboard.keys.size(), 1u);  // the waiting key is left alone
}

// Out of time while the caller's byte or a local key waits: the waiting
// loop repeats the announcement only as often as its wait ends for
// something new (the next second, a new byte), and the wait does end:
// time passes until the link drops the line.
TEST_F(Input, OutOfTimeWithInputWaitingIsPacedByTheWait) {
  struct Case {
    const char* name;
    bool local_key;
    int64_t new_byte_at_ms;  // a further byte from the caller, -1: none
  };
  const Case cases[] = {
      {"caller byte waiting", false, -1},
      {"local key waiting", true, -1},
      {"caller byte waiting, another arrives", false, 3'500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::in_session = true;
    host::caller.time = 0;
    host::last_tick = static_cast<int32_t>(clock.now());
    port.carrier_on = true;
    host::carrier_gone = false;
    port.take_sent();
    keyboard.keys.clear();
    if (c.local_key)
      keyboard.type("k");
    else
      port.push("x");
    int64_t start = clock.monotonic_ms();
    if (c.new_byte_at_ms >= 0) port.push("y", start + c.new_byte_at_ms);
    // The link drops the line ten seconds on (or, for a host that
    // floods, after a thousand end bytes, so the test ends either way).
    int ends = 0;
    port.on_send = [&](uint8_t b) {
      if (b == 0xE5) ++ends;
      if (clock.monotonic_ms() - start >= 10'000 || ends >= 1000) port.carrier_on = false;
    };
    int waits_before = port.waits;
    EXPECT_FALSE(host::wait_key());
    port.on_send = nullptr;
    int waits = port.waits - waits_before;
    EXPECT_GE(clock.monotonic_ms() - start, 10'000);
    EXPECT_LE(ends, waits + 1);
    EXPECT_GE(ends, 10);
    EXPECT_LE(ends, c.new_byte_at_ms >= 0 ? 13 : 12);
    std::string sent = port.take_sent();
    EXPECT_EQ(sent.size(), static_cast<size_t>(ends) * std::string("\r\nYou are out of time for today!\xE5").size());
    while (port.byte_waiting()) port.receive();
  }
}

TEST_F(Input, KeyReadySourcesAndLocalMode) {
  EXPECT_FALSE(host::key_ready());
  port.push("p");
  EXPECT_TRUE(host::key_ready());
  host::local_mode = true;
  EXPECT_FALSE(host::key_ready());  // the port is not asked
  keyboard.type("k");
  EXPECT_TRUE(host::key_ready());
  host::local_mode = false;
  EXPECT_EQ(host::get_key(), 'k');  // the local key first
  EXPECT_EQ(host::get_key(), 'p');
}

TEST_F(Input, CarrierLossEndsTheWaitInASession) {
  host::in_session = true;
  host::caller.time = 50;
  port.carrier_on = false;
  port.push("x");
  EXPECT_FALSE(host::key_ready());
  EXPECT_FALSE(host::wait_key());
  EXPECT_FALSE(host::ask_yes_no());
  host::local_mode = true;
  keyboard.type("y");
  EXPECT_TRUE(host::wait_key());  // local mode: the carrier does not end it
}

TEST_F(Input, WaitKeyBlocksOnTheSliceUntilAByteIsDue) {
  host::in_session = true;
  host::caller.time = 50;
  port.push("z", clock.monotonic_ms() + 5'500);
  EXPECT_TRUE(host::wait_key());
  EXPECT_GE(clock.monotonic_ms(), 1766400000LL * 1000 + 5'500);
  EXPECT_GT(port.waits, 0);
  EXPECT_EQ(host::get_key(), 'z');
  EXPECT_FALSE(console.empty());  // the clock was drawn while waiting
}

TEST_F(Input, AskYesNoIgnoresOtherKeysSilently) {
  keyboard.type("xq\ay");
  EXPECT_TRUE(host::ask_yes_no());
  keyboard.type("N");
  EXPECT_FALSE(host::ask_yes_no());
  port.push("Yn");
  EXPECT_TRUE(host::ask_yes_no());
  EXPECT_FALSE(host::ask_yes_no());
  EXPECT_EQ(port.sent, "");
}

TEST_F(Input, InputLineCases) {
  struct Case {
    std::string keys;
    uint16_t max;
    std::string result;
    std::string sent;
  };
  const Case cases[] = {
      {"abc\r", 10, "abc", "abc"},
      {"abcdef", 3, "abc", "abc"},
      {"\r", 5, "", ""},
      {"\bab\r", 5, "ab", "ab"},
      {"ab\b\bc\r", 5, "c", "ab\b \b\b \bc"},
      // DEL erases as BS does: the Backspace key of most terminals sends it
      {"\x7f"
       "ab\r",
       5, "ab", "ab"},
      {"ab\x7f\bc\r", 5, "c", "ab\b \b\b \bc"},
      {"abc\x7f", 3, "abc", "abc"},
      {"a\nb\r", 5, "a\nb", "a\r\nb"},
      {"^2\r", 5, "^2", "^2"},
      {"\x01\x1b\r", 5, "\x01\x1b", "\x01\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    keyboard.type(c.keys);
    EXPECT_EQ(line(c.max), c.result);
    EXPECT_EQ(port.take_sent(), c.sent);
    keyboard.keys.clear();
  }
}

TEST_F(Input, InputLineWithEchoOff) {
  host::echo_off = true;
  keyboard.type("se\bcret\r");
  EXPECT_EQ(line(20), "scret");
  EXPECT_EQ(port.sent, "\b \b");
}

// A caller's typo mended with the erase key, whichever byte the caller's
// terminal sends for it; with the echo off the rub-out is still shown.
TEST_F(Input, TheCallerErasesWithBsOrDel) {
  port.push("KX\x7f\r");
  EXPECT_EQ(line(20), "K");
  EXPECT_EQ(port.take_sent(), "KX\b \b");
  host::echo_off = true;
  port.push("pw\x7f\x7f\x7fok\b!\r");
  EXPECT_EQ(line(20), "o!");
  EXPECT_EQ(port.take_sent(), "\b \b\b \b\b \b");
}

TEST_F(Input, InputLineKeepsWhatWasTypedWhenTheCarrierDrops) {
  host::in_session = true;
  host::caller.time = 50;
  port.push("ab");
  port.drop_carrier_after = 2;  // after the echo of both
  EXPECT_EQ(line(10), "ab");
}

TEST_F(Input, InputLineOfZeroLengthStoresNothing) {
  keyboard.type("x");
  char buffer[1] = {'#'};
  host::input_line(buffer, 0);
  EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
