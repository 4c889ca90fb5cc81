// The test program's entry: the tests, or a line task when the kernel
// starts this program as one (see RunningKernel::add_role_program).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "tests/kernel/line_tasks.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--task") == 0) return kernel_test::run_line_task(argc - 2, argv + 2);
  // As in the kernel, a peer that went away is an error to the writer,
  // never the end of the program (a password helper that exits before it
  // reads its request, for one).
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
