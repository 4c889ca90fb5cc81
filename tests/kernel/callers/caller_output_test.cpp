// What the kernel writes to a telnet caller: the line's bytes with every
// IAC doubled and nothing else changed, however the IACs fall in a run.
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kernel/lines/lines.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"
#include "tests/kernel/lines_fixture.h"

namespace {

void ignore_event(telnet_t*, telnet_event_t*, void*) {}

class CallerOutput : public kernel_test::LinesTest {
 protected:
  void SetUp() override {
    open_lines(1);
    far_end = caller_on_socket_pair(0);
    ASSERT_GE(far_end, 0);
    static const telnet_telopt_t none[] = {{-1, 0, 0}};
    kernel::lines[0].caller.telnet = telnet_init(none, ignore_event, 0, nullptr);
  }
  void TearDown() override {
    kernel::line_close_port(0);
    close(far_end);
    close_lines();
  }
  std::string sent(const std::string& bytes) {
    kernel::line_output_as_is(0, bytes);
    return received(far_end);
  }

  int far_end = -1;
};

TEST_F(CallerOutput, EveryIacIsDoubledAndNothingElseChanges) {
  const std::string I = "\xff";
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
