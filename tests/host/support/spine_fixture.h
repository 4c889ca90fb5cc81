// The host's globals on fakes: a fake clock, port, keyboard, spawner and a
// memory screen, in a fresh temporary working directory.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "tests/fakes/fake_keyboard.h"
#include "platform/screen.h"
#include "tests/support/files.h"
#include "tests/host/support/host_test.h"

namespace fs = std::filesystem;

namespace spine_test {

using test_support::read_file;
using test_support::write_file;

// A scratch directory corvane-spine-<tag>-<random>; the caller removes it.
inline fs::path fresh_dir(const std::string& tag) { return test_support::fresh_dir("spine-" + tag); }

// The bytes of the CORVANE.CFG the host writes when there is none.
inline std::string default_config() {
  std::string b(252, '\0');
  std::string header = std::string(27, ' ') + "Corvane v1.7 menu.";
  b.replace(0, header.size(), header);
  b.replace(81, 9, "Joe SysOp");
  b.replace(113, 7, "Joe BBS");
  b.replace(145, 11, "12:00:00 pm");
  b.replace(165, 2, ".\\");
  return b;
}

class SpineTest : public test_support::HostTest {
 protected:
  SpineTest() : HostTest("spine-unit") {}
  platform::Keyboard& host_keyboard() override { return keyboard; }

  // The character and attribute of a screen cell.
  platform::Cell at(int row, int col) const { return screen->cell(row, col); }
  std::string row(int r) const { return platform::row_text(*screen, r); }
  void cursor(int& r, int& c) { screen->get_cursor(r, c); }

  platform::FakeKeyboard keyboard;
};

}  // namespace spine_test
