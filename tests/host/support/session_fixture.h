// A caller session on fakes: fake clock, port, keyboard, spawner and a
// memory screen in a fresh working directory. The fake port plays the
// link: every 0xA7 is answered with 0xE6 and the user-information block,
// followed by the next piece of the caller's typing; 0xE5 drops the
// carrier as the link does when it ends the bridge.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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
#include "records/control_bytes.h"
#include "tests/support/files.h"
#include "tests/host/support/host_test.h"

namespace session_test {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// The colours of the fixture's configuration as a graphics caller gets them.
constexpr const char* T = "\x1b[0;1;37;40m";  // text_color 3
constexpr const char* B = "\x1b[0;1;36;40m";  // bracket_color 2
constexpr const char* C = "\x1b[0;1;33;40m";  // command_color 4
constexpr const char* OFF = "\x1b[0m";        // ^0

struct GameSpec {
  const char* title;
  const char* command;
  int menu_set = 1;
  int lock = 0;
  int drop_type = 0;
  int min_age = 0;
  int ansi_only = 0;
  const char* filename = "DOOR.BAT";
  int times_played = 0;
};

class SessionTest : public test_support::HostTest {
 protected:
  SessionTest() : HostTest("session") {}
  platform::Keyboard& host_keyboard() override { return keyboard; }

  void SetUp() override {
    HostTest::SetUp();
    fs::create_directories(dir_ / "NODE1");

    host::comport = 1;
    host::baud = 38400;
    host::node = 1;
    std::snprintf(host::config.menu_header, sizeof host::config.menu_header, "Header");
    std::snprintf(host::config.files_path, sizeof host::config.files_path, ".\\");
    host::config.text_color = 3;
    host::config.bracket_color = 2;
    host::config.command_color = 4;
    host::set_window_top(1);

    if (const char* c = std::getenv("COMSPEC")) saved_comspec_ = c, had_comspec_ = true;
    setenv("COMSPEC", "/bin/cmdproc", 1);

    port.on_send = [this](uint8_t b) {
      sent_at.push_back(clock.monotonic_ms());
      if (drop_on_byte >= 0 && b == drop_on_byte) port.carrier_on = false;
      if (b == CTRL_INFO_REQUEST) {
        ++requests;
        port.push(std::string(1, static_cast<char>(CTRL_INFO_REPLY)) + block);
        if (!typing.empty()) {
          port.push(typing.front());
          typing.pop_front();
        }
      } else if (b == CTRL_END) {
        port.carrier_on = false;
      }
    };
  }

  void TearDown() override {
    if (had_comspec_)
      setenv("COMSPEC", saved_comspec_.c_str(), 1);
    else
      unsetenv("COMSPEC");
    port.on_send = nullptr;
    HostTest::TearDown();
  }

  void add_game(const GameSpec& g) {
    records::GameRecord& r = host::games[host::game_count++];
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.title, sizeof r.title, "%s", g.title);
    std::snprintf(r.command, sizeof r.command, "%s", g.command);
    std::snprintf(r.filename, sizeof r.filename, "%s", g.filename);
    r.menu_set = g.menu_set;
    r.lock = g.lock;
    r.drop_type = g.drop_type;
    r.min_age = g.min_age;
    r.ansi_only = g.ansi_only;
    r.times_played = g.times_played;
  }

  // The block the link sends; graphics and age as given.
  void caller_is(const std::string& name, int graphics, int age = 30, int minutes = 42) {
    block = "USERNAME: " + name + "\rTIME: " + std::to_string(minutes) + "\rAGE: " + std::to_string(age) +
            "\rGRAPHICS: " + std::to_string(graphics) + "\rEND:\r";
  }

  // The generated-menu prompt with 42 minutes on node 1, graphics on.
  static std::string prompt() {
    return std::string("\r\n\r\n") + B + "[" + T + "TL-42" + B + "]\r\n[" + T + "Node 1" + B + "][" + T +
           "Command Q=Quit" + B + "] " + T;
  }
  static std::string prompt_plain() { return "\r\n\r\n[TL-42]\r\n[Node 1][Command Q=Quit] "; }
  // Everything from the echoed Q on, graphics on.
  static std::string quit_bytes() {
    return std::string("Q\r\n") + T + "Returning you to the bbs.......\r\n" + OFF + "\xE5";
  }

  platform::FakeKeyboard keyboard;

  std::string block;
  std::deque<std::string> typing;  // released one piece per 0xA7
  int requests = 0;
  std::vector<int64_t> sent_at;  // fake-clock time of every byte sent
  int drop_on_byte = -1;         // the carrier drops when the host sends it

  // Milliseconds between the byte sent before `text` and its first byte.
  int64_t pause_before(const std::string& text) {
    size_t at = port.sent.find(text);
    if (at == std::string::npos || at == 0) return -1;
    return sent_at[at] - sent_at[at - 1];
  }

 private:
  std::string saved_comspec_;
  bool had_comspec_ = false;
};

}  // namespace session_test
