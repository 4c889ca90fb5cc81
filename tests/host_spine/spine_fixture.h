// The host's globals on fakes: a fake clock, port, keyboard, spawner and a
// memory screen, in a fresh temporary working directory.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_port.h"
#include "platform/fake_spawner.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"
#include "platform/spawn.h"

namespace fs = std::filesystem;

namespace spine_test {

// Two draws from random_device go into the name, so test processes running at the same time get
// different directories.
inline fs::path fresh_dir(const char* tag) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() /
                 ("corvane-spine-" + std::string(tag) + "-" + std::to_string(rd()) +
                  std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// Binary mode keeps CR LF and NUL bytes as they are. A file that can't be opened reads as an empty
// string.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SpineTest : public ::testing::Test {
 protected:
  // The fakes are installed before the two resets, so the host's globals are reset with the fakes
  // already in place.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = fresh_dir("unit");
    fs::current_path(dir_);
    platform::use_clock(&clock);
    platform::use_port(&port);
    platform::use_keyboard(&keyboard);
    platform::use_spawner(&spawner);
    screen = platform::make_memory_screen(&console);
    platform::use_screen(screen.get());
    host::reset_host_state();
    host::reset_caller();
  }
  // The resets run while the fakes are still installed. The pointers are then cleared because the
  // fakes are members and die with the fixture. The old directory is restored before dir_ is
  // removed, so the process isn't left standing in a deleted one.
  void TearDown() override {
    host::reset_host_state();
    host::reset_caller();
    platform::use_screen(nullptr);
    platform::use_spawner(nullptr);
    platform::use_keyboard(nullptr);
    platform::use_port(nullptr);
    platform::use_clock(nullptr);
    fs::current_path(old_cwd_);
    // With an error code, remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The character and attribute of a screen cell.
  platform::Cell at(int row, int col) const { return screen->cell(row, col); }
  std::string row(int r) const { return platform::row_text(*screen, r); }
  void cursor(int& r, int& c) { screen->get_cursor(r, c); }

  // The clock is declared before the port, which takes its address. In the same way console comes
  // before screen, so the screen is destroyed first.
  platform::FakeClock clock;
  platform::FakePort port{&clock};
  platform::FakeKeyboard keyboard;
  platform::FakeSpawner spawner;
  std::string console;
  std::unique_ptr<platform::Screen> screen;
  fs::path dir_;

 private:
  fs::path old_cwd_;
};

}  // namespace spine_test
