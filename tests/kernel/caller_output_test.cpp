// What the kernel writes to a telnet caller: the line's bytes with every
// IAC doubled and nothing else changed, however the IACs fall in a run.
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kernel/lines.h"
#include "kernel/settings.h"
#include "kernel/tasks.h"
#include "tests/kernel/running_kernel.h"

namespace {

// libtelnet hands the bytes it wants sent to this handler, which drops them. Whatever reaches the
// far end was therefore written to the socket by the kernel itself.
void ignore_event(telnet_t*, telnet_event_t*, void*) {}

class CallerOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = kernel_test::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    kernel::reset_settings();
    kernel::settings.lines = 1;
    std::string error;
    ASSERT_TRUE(kernel::lines_setup(error)) << error;
    kernel::reset_tasks();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    far_end = pair[1];
    kernel::Line& l = kernel::lines[0];
    l.fd = pair[0];
    l.up = true;
    // An entry of -1 ends the table. It is static because libtelnet keeps the pointer for as long
    // as the session lives.
    static const telnet_telopt_t none[] = {{-1, 0, 0}};
    l.caller.telnet = telnet_init(none, ignore_event, 0, nullptr);
  }
  void TearDown() override {
    kernel::line_close_port(0);
    close(far_end);
    kernel::lines_teardown();
    kernel::reset_settings();
    std::filesystem::remove_all(dir);
  }
  // The buffer holds twice the input, enough if every byte is an IAC, and 16 more so that surplus
  // bytes would show. MSG_DONTWAIT makes a missing write come back as an empty string instead of a
  // hang.
  std::string sent(const std::string& bytes) {
    kernel::line_output_as_is(0, bytes);
    std::string got(bytes.size() * 2 + 16, '\0');
    ssize_t n = recv(far_end, got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return got;
  }

  std::string dir;
  int far_end = -1;
};

TEST_F(CallerOutput, EveryIacIsDoubledAndNothingElseChanges) {
  const std::string I = "\xff";
  // The cases put IACs alone, at both ends and three in a row, which must become six.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text\r\n", "plain text\r\n"},
      {I, I + I},
      {I + "a" + I, I + I + "a" + I + I},
      {"ab" + I + I + I + "cd", "ab" + I + I + I + I + I + I + "cd"},
      {std::string("\x00\xfe\xfd", 3), std::string("\x00\xfe\xfd", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(sent(c.in), c.out);
}

}  // namespace
