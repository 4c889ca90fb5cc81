// The host's globals on fakes for the data-file, caller-information, text
// display and editor tests: the common host set-up (fake clock, port,
// spawner, memory screen) with a keyboard that plays a key script, in a
// fresh temporary working directory that is also files_path.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "host/data/config.h"
#include "host/data/game_table.h"
#include "host/data/host_state.h"
#include "host/term/local_screen.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_port.h"
#include "tests/support/files.h"
#include "tests/host/support/host_test.h"

namespace data_test {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

inline std::string fixture(const char* name) {
  return read_file(fs::path(CORVANE_SOURCE_DIR) / "tests/host/data/fixtures" / name);
}

// Count the times `needle` occurs in `hay`.
inline int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Keys a test types. When they run out the line drops, so a dialogue that
// waits for more than the script holds ends instead of hanging (the editors
// run with in_session set for this, on a real-mode port).
class ScriptKeyboard : public platform::FakeKeyboard {
 public:
  explicit ScriptKeyboard(platform::FakePort* port) : port_(port) {}
  bool key_waiting() override {
    if (keys.empty() && hang_up_when_empty) port_->carrier_on = false;
    return !keys.empty();
  }
  bool hang_up_when_empty = false;

 private:
  platform::FakePort* port_;
};

class DataTest : public test_support::HostTest {
 protected:
  DataTest() : HostTest("data") {}
  platform::Keyboard& host_keyboard() override { return keyboard; }

  void SetUp() override {
    HostTest::SetUp();
    set_files_path(dir_.string() + "/");
    host::comport = 1;
    host::baud = 2400;
    host::window_top = 1;
  }

  static void set_files_path(const std::string& path) {
    std::memset(host::config.files_path, 0, sizeof host::config.files_path);
    std::strncpy(host::config.files_path, path.c_str(), sizeof host::config.files_path - 1);
  }

  static records::GameRecord make_game(const char* title, const char* command) {
    records::GameRecord g{};
    std::snprintf(g.title, sizeof g.title, "%s", title);
    std::snprintf(g.command, sizeof g.command, "%s", command);
    g.menu_set = 1;
    g.lock = 1;
    return g;
  }

  ScriptKeyboard keyboard{&port};
};

}  // namespace data_test
