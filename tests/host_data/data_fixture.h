// The host's globals on fakes for the data-file, caller-information, text
// display and editor tests: fake clock, port, keyboard and a memory screen,
// in a fresh temporary working directory that is also files_path.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "host/data/config.h"
#include "host/data/game_table.h"
#include "host/term/local_screen.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_port.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"

namespace data_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string fixture(const char* name) {
  return read_file(fs::path(CORVANE_SOURCE_DIR) / "tests/host_data/fixtures" / name);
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

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("corvane-data-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    platform::use_clock(&clock);
    platform::use_port(&port);
    platform::use_keyboard(&keyboard);
    screen = platform::make_memory_screen(&console);
    platform::use_screen(screen.get());
    host::reset_host_state();
    host::reset_caller();
    host::game_count = 0;
    std::memset(host::games, 0, sizeof host::games);
    set_files_path(dir_.string() + "/");
    host::comport = 1;
    host::baud = 2400;
    host::window_top = 1;
  }
  void TearDown() override {
    host::reset_host_state();
    host::reset_caller();
    host::game_count = 0;
    platform::use_screen(nullptr);
    platform::use_keyboard(nullptr);
    platform::use_port(nullptr);
    platform::use_clock(nullptr);
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void set_files_path(const std::string& path) {
    std::memset(host::config.files_path, 0, sizeof host::config.files_path);
    std::strncpy(host::config.files_path, path.c_str(), sizeof host::config.files_path - 1);
  }

  static records::GameRecord make_game(const char* title, const char* command) {
    records::GameRecord g{};
    std::strncpy(g.title, title, sizeof g.title - 1);
    std::strncpy(g.command, command, sizeof g.command - 1);
    g.menu_set = 1;
    g.lock = 1;
    return g;
  }

  platform::FakeClock clock;
  platform::FakePort port{&clock};
  ScriptKeyboard keyboard{&port};
  std::string console;
  std::unique_ptr<platform::Screen> screen;
  fs::path dir_;

 private:
  fs::path old_cwd_;
};

}  // namespace data_test
