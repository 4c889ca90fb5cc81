// A line trace writes states and runs of bytes in the form of the host's
// wire trace: the snapshot byte and its words, at most 16 bytes a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/base/trace.h"
#include "tests/kernel/running_kernel.h"

namespace {

// The events of a trace file: each line after its "HH:MM:SS.mmm " stamp.
std::vector<std::string> events_of(const std::string& text) {
  std::vector<std::string> events;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    events.push_back(text.substr(at + 13, end - at - 13));
    at = end + 1;
  }
  return events;
}

TEST(KernelTrace, StatesAndLongRunsInTheHostsForm) {
  std::string dir = kernel_test::make_temp_dir();
  kernel::Trace t;
  ASSERT_TRUE(kernel::trace_open(t, dir, 4));
  kernel::trace_state(t, 0x03, "peer");
  kernel::trace_state(t, 0x06, "line");
  kernel::trace_state(t, 0x00, "peer");
  std::vector<uint8_t> run;
  for (int i = 0; i < 17; ++i) run.push_back(static_cast<uint8_t>(i % 2 ? 'A' + i : i));
  run[16] = 0x7F;
  kernel::trace_bytes(t, "out", run.data(), run.size());
  kernel::trace_close(t);
  EXPECT_EQ(events_of(kernel_test::read_file(dir + "/line4.trace")),
            (std::vector<std::string>{
                "state 03  |peer RTS DTR|",
                "state 06  |line rts DTR BREAK|",
                "state 00  |peer rts dtr|",
                "out 00 42 02 44 04 46 06 48 08 4A 0A 4C 0C 4E 0E 50  |.B.D.F.H.J.L.N.P|",
                "out 7F  |.|",
            }));
  std::filesystem::remove_all(dir);
}

}  // namespace
