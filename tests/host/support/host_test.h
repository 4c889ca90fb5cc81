// The host's globals on the platform fakes, for the host's unit tests: a
// fake clock, port and spawner, a memory screen and the fixture's own
// keyboard, in a fresh temporary working directory. Host state, caller
// and game table start empty; at the end they are reset again, every
// fake is unplugged, the working directory restored and the scratch
// directory removed.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "host/data/game_table.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "tests/fakes/fake_port.h"
#include "tests/fakes/fake_spawner.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"
#include "platform/spawn.h"
#include "tests/support/files.h"

namespace test_support {

class HostTest : public ::testing::Test {
 protected:
  // `tag` names the scratch directory: corvane-<tag>-<random>.
  explicit HostTest(std::string tag) : tag_(std::move(tag)) {}

  // The keyboard the host reads in this fixture.
  virtual platform::Keyboard& host_keyboard() = 0;

  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = fresh_dir(tag_);
    fs::current_path(dir_);
    platform::use_clock(&clock);
    platform::use_port(&port);
    platform::use_keyboard(&host_keyboard());
    platform::use_spawner(&spawner);
    screen = platform::make_memory_screen(&console);
    platform::use_screen(screen.get());
    reset_host();
  }

  void TearDown() override {
    reset_host();
    platform::use_screen(nullptr);
    platform::use_spawner(nullptr);
    platform::use_keyboard(nullptr);
    platform::use_port(nullptr);
    platform::use_clock(nullptr);
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  platform::FakeClock clock;
  platform::FakePort port{&clock};
  platform::FakeSpawner spawner;
  std::string console;  // what reached the console
  std::unique_ptr<platform::Screen> screen;
  fs::path dir_;

 private:
  static void reset_host() {
    host::reset_host_state();
    host::reset_caller();
    host::game_count = 0;
    std::memset(host::games, 0, sizeof host::games);
  }

  std::string tag_;
  fs::path old_cwd_;
};

}  // namespace test_support
