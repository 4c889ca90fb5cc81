/*
 * Checks how a command typed for a task is turned into a program file and its arguments. Every
 * test gets a fresh directory with two executables and one plain file, and compares the lookup's
 * result, path and argument list.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/tasks/program_lookup.h"
#include "tests/kernel/running_kernel.h"

namespace {

class ProgramLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = kernel_test::make_temp_dir();
    kernel_test::write_file(dir + "/tarnwick", "#!/bin/sh\n", true);
    kernel_test::write_file(dir + "/Door.Exe", "#!/bin/sh\n", true);
    kernel_test::write_file(dir + "/notes", "not a program\n", false);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

// The .EXE ending is optional on both sides: TARNWICK.EXE finds tarnwick, and DOOR finds Door.Exe.
// The path keeps the spelling on disk, not the one typed.
TEST_F(ProgramLookup, FirstWordMatchesCaseBlindWithOrWithoutExe) {
  struct Case {
    const char* command;
    const char* file;
  } cases[] = {
      {"TARNWICK.EXE /R", "tarnwick"}, {"tarnwick", "tarnwick"}, {"TarnWick.exe", "tarnwick"}, {"DOOR", "Door.Exe"},
      {"door.exe 1 2", "Door.Exe"},
  };
  for (const Case& c : cases) {
    kernel::ProgramStart p;
    ASSERT_EQ(kernel::find_program(dir, c.command, p), kernel::LookupResult::found) << c.command;
    EXPECT_EQ(p.path, dir + "/" + c.file);
    EXPECT_EQ(p.argv[0], p.path);
  }
  kernel::ProgramStart p;
  // Runs of spaces part words without making empty arguments.
  kernel::find_program(dir, "TARNWICK.EXE   /L  /C4 /D", p);
  EXPECT_EQ(p.argv, (std::vector<std::string>{dir + "/tarnwick", "/L", "/C4", "/D"}));
}

TEST_F(ProgramLookup, PathsEscapesAndMissingProgramsAreRefused) {
  kernel::ProgramStart p;
  EXPECT_EQ(kernel::find_program(dir, "", p), kernel::LookupResult::empty);
  EXPECT_EQ(kernel::find_program(dir, " \t ", p), kernel::LookupResult::empty);
  EXPECT_EQ(kernel::find_program(dir, "../tarnwick", p), kernel::LookupResult::refused);
  EXPECT_EQ(kernel::find_program(dir, "/bin/sh", p), kernel::LookupResult::refused);
  EXPECT_EQ(kernel::find_program(dir, "..\\X.EXE", p), kernel::LookupResult::refused);
  EXPECT_EQ(kernel::find_program(dir, "..", p), kernel::LookupResult::refused);
  EXPECT_EQ(kernel::find_program(dir, "NOSUCH.EXE", p), kernel::LookupResult::not_found);
  EXPECT_EQ(kernel::find_program(dir, "NOTES", p), kernel::LookupResult::not_found);  // not executable
  EXPECT_EQ(kernel::find_program(dir + "/missing", "TARNWICK", p), kernel::LookupResult::not_found);
}

}  // namespace
