/*
 * Checks how kernel settings are read from a command line and from a config file. Each test hands
 * its words to the parse helper, which runs the parser and then the check of the finished
 * settings, so a refusal may come from either step. The tests then look at the resulting fields or
 * at the error text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/settings.h"
#include "tests/kernel/running_kernel.h"

namespace {

bool parse(std::vector<std::string> args, kernel::Settings& s, std::string& error) {
  // The parser gets a C-style argv, so a program name fills slot 0. The other pointers lead into
  // args, which is this function's own copy and outlives both calls.
  std::vector<char*> argv = {const_cast<char*>("bbskernel")};
  for (std::string& a : args) argv.push_back(a.data());
  // The check runs only after a successful parse, so it never sees half-read settings or touches
  // the parser's error.
  return kernel::parse_arguments(static_cast<int>(argv.size()), argv.data(), s, error) &&
         kernel::check_settings(s, error);
}

TEST(Settings, CommandLineOfTheStartScript) {
  kernel::Settings s;
  std::string error;
  // Both spellings of an option are used. In --host-line=5=serial:/dev/ttyS1 the first = ends the
  // option name and the second ends the line number.
  ASSERT_TRUE(parse({"--lines", "6", "--telnet", "127.0.0.1:2323", "--host-line", "4=tcp:127.0.0.1:7001",
                     "--host-line=5=serial:/dev/ttyS1", "--programs", "/opt/bin", "--users", "u.db", "--minutes", "0",
                     "--autoexec", "TARNWICK.EXE /L /C4 /D", "--autoexec", "TARNWICK.EXE /L /C5 /D"},
                    s, error))
      << error;
  EXPECT_EQ(s.lines, 6);
  EXPECT_EQ(s.telnet, "127.0.0.1:2323");
  ASSERT_EQ(s.host_lines.size(), 2u);
  EXPECT_EQ(s.host_lines[0].line, 4);
  EXPECT_EQ(s.host_lines[0].port, "tcp:127.0.0.1:7001");
  EXPECT_EQ(s.host_lines[1].port, "serial:/dev/ttyS1");
  EXPECT_EQ(s.programs, "/opt/bin");
  EXPECT_EQ(s.minutes, 0);
  EXPECT_EQ(s.autoexec, (std::vector<std::string>{"TARNWICK.EXE /L /C4 /D", "TARNWICK.EXE /L /C5 /D"}));
}

TEST(Settings, BadValuesAreRefusedWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"--lines", "0"},
      {"--lines", "251"},
      {"--lines", "8x"},
      {"--minutes", "-1"},
      {"--per-address", "-1"},
      {"--per-address", "3x"},
      {"--login-deadline", "0"},
      {"--host-line", "4"},
      {"--host-line", "4=udp:1.2.3.4:5"},
      {"--host-line", "4=tcp:"},
      {"--lines", "4", "--host-line", "4=tcp:127.0.0.1:1"},
      {"--host-line", "1=tcp:h:1", "--host-line", "1=tcp:h:2"},
      {"--frobnicate", "1"},
      {"--lines"},
      {"stray"},
  };
  for (const auto& args : bad) {
    kernel::Settings s;
    std::string error;
    EXPECT_FALSE(parse(args, s, error)) << testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

TEST(Settings, ConfigFileHoldsTheSameSettings) {
  std::string dir = kernel_test::make_temp_dir();
  // Name and value may be parted by a space or by =, and quotes keep a value with spaces together.
  kernel_test::write_file(dir + "/bbs.conf",
                          "# the BBS\n"
                          "lines 3\n"
                          "host-line = 2=tcp:127.0.0.1:7001\n"
                          "autoexec \"TARNWICK.EXE /L /C2 /D\"\n"
                          "\n"
                          "minutes 30\n"
                          "per-address 0\n"
                          "login-deadline 60\n");
  kernel::Settings s;
  std::string error;
  ASSERT_TRUE(parse({"--config", dir + "/bbs.conf", "--minutes", "20"}, s, error)) << error;
  EXPECT_EQ(s.lines, 3);
  ASSERT_EQ(s.host_lines.size(), 1u);
  EXPECT_EQ(s.host_lines[0].line, 2);
  EXPECT_EQ(s.autoexec, std::vector<std::string>{"TARNWICK.EXE /L /C2 /D"});
  EXPECT_EQ(s.minutes, 20);  // later settings win
  EXPECT_EQ(s.per_address, 0);
  EXPECT_EQ(s.login_deadline, 60);
  // The defaults differ from the file's 0 and 60, which shows that those values were read from it.
  EXPECT_EQ(kernel::Settings{}.per_address, 3);
  EXPECT_EQ(kernel::Settings{}.login_deadline, 180);
  kernel_test::write_file(dir + "/bad.conf", "lines 3\nlines many\n");
  kernel::Settings t;
  EXPECT_FALSE(parse({"--config", dir + "/bad.conf"}, t, error));
  EXPECT_NE(error.find("bad.conf:2"), std::string::npos) << error;
  EXPECT_FALSE(parse({"--config", dir + "/missing.conf"}, t, error));
  std::filesystem::remove_all(dir);
}

}  // namespace
