// The kernel's lines set up in process, with no loop and no port of their
// own: a test gives its settings, and its tasks, lines and tables are torn
// down after it.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kernel/lines/lines.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "kernel/rooms.h"
#include "tests/kernel/running_kernel.h"

namespace kernel_test {

class LinesTest : public ::testing::Test {
 protected:
  // From SetUp: `count` lines, after `more` has changed the settings (its
  // temporary directory is `dir`).
  void open_lines(int count, const std::function<void()>& more = {}) {
    dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    kernel::reset_settings();
    kernel::settings.lines = count;
    if (more) more();
    std::string error;
    kernel::connect_rooms();
    ASSERT_TRUE(kernel::lines_setup(error)) << error;
    kernel::reset_tasks();
  }
  // A caller on the line whose client is the returned end of a socket pair
  // (no telnet: what the line sends arrives as it is); -1 on failure.
  int caller_on_socket_pair(uint16_t line) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    kernel::lines[line].fd.reset(pair[0]);
    kernel::lines[line].up = true;
    return pair[1];
  }
  // What the client of such a caller has been sent so far.
  static std::string received(int client) {
    std::string got(65536, '\0');
    ssize_t n = recv(client, got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return got;
  }
  // From TearDown, after the test's own ports and tasks are closed.
  void close_lines() {
    kernel::reset_tasks();
    kernel::lines_teardown();
    kernel::reset_settings();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::string dir;
};

}  // namespace kernel_test
