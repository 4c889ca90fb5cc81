// The editors driven through the keyboard, their text read off the port.
// No graphics and colour codes 0: the port carries the plain text, with
// "^c" as two line ends. The session flag and a port on line make a key
// script that runs out end the dialogue (the line drops) instead of hanging.
#pragma once
#include "tests/host/support/data_fixture.h"
#include "host/term/port_driver.h"

namespace data_test {

class EditorTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    host::in_session = true;
    host::last_tick = static_cast<int32_t>(clock.now());
    keyboard.hang_up_when_empty = true;
  }
  // Type the keys, run the editor, hand back what the caller saw.
  std::string run(void (*editor)(), const std::string& keys) {
    port.carrier_on = true;
    host::carrier_gone = false;  // the line is back: a new call
    port.take_sent();
    keyboard.keys.clear();
    keyboard.type(keys);
    editor();
    EXPECT_TRUE(keyboard.keys.empty()) << "keys left over";
    return port.take_sent();
  }
  fs::path games_dat() const { return dir_ / "GAMES.DAT"; }
};

}  // namespace data_test
