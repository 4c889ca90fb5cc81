// The test program's entry: the tests, or one task role when the kernel
// starts it as a line task.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/bbs/task_roles.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--task") == 0) return task_roles::run_role(argc - 2, argv + 2);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
