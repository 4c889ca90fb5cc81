// Caller lines of the running bbskernel with a task on them: the BBS front
// hands the line to the door task, the task's bytes and texts reach the
// caller, and a caller who hangs up frees the line and stops the task.
#include <gtest/gtest.h>

#include "task_roles.h"

#include <cstring>
#include <map>
#include <sstream>

#include "bbs/shared_tables.h"
#include "tests/kernel/running_kernel.h"

namespace {

using kernel_test::read_until;
using kernel_test::RunningKernel;
using kernel_test::send_text;

using task_roles::results;

// Registers a new caller on a fresh connection and leaves it at the menu.
bool register_caller(int fd, const std::string& name, std::string& got) {
  const std::pair<const char*, std::string> steps[] = {
      {"Name: ", name + "\r\n"},
      {"(Y/N)? ", "y"},
      {"Choose a password: ", "sesame\r\n"},
      {"The password again: ", "sesame\r\n"},
      {"Real name: ", "Ada Lovelace\r\n"},
      {"City: ", "London\r\n"},
      {"State: ", "UK\r\n"},
      {"Birth date (MM/DD/YYYY): ", "12/10/1915\r\n"},
      {"Phone number: ", "555-0100\r\n"},
      {"ANSI graphics (Y/N)? ", "y"},
  };
  for (const auto& [prompt, answer] : steps) {
    if (!read_until(fd, got, prompt)) return false;
    got.erase(0, got.find(prompt) + std::strlen(prompt));
    send_text(fd, answer);
  }
  return read_until(fd, got, "Command? ");
}

TEST(CallerLines, DoorTaskTakesTheLineAndGivesItBack) {
  RunningKernel k;
  std::string out = k.path("out.txt");
  k.add_role_program("tarnwick", "caller-echo " + out);
  ASSERT_TRUE(k.start({"--lines", "2", "--minutes", "45"}));
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(register_caller(fd, "ada", got)) << got << k.log;
  got.clear();
  send_text(fd, "d");
  ASSERT_TRUE(read_until(fd, got, "bridged\r\n")) << got << k.log;
  EXPECT_EQ(got, "d\r\n\r\nbridged\r\n");
  // 0xFF comes escaped as IAC IAC; CR LF, CR NUL and a bare LF each
  // become one CR.
  send_text(fd, std::string("a\xFF\xFF\r\n\r\0\nq", 9));
  got.clear();
  ASSERT_TRUE(read_until(fd, got, "Command? ")) << got << k.log;
  const std::string answer = "<61><FF><0D><0D><0D><71>\xFF\xFF\r\nMain menu\r\n";
  EXPECT_EQ(got.substr(0, answer.size()), answer);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "seen="));
  auto r = results(out);
  EXPECT_EQ(r["seen"], "<61><FF><0D><0D><0D><71>");
  EXPECT_EQ(r["name"], "ada");
  EXPECT_EQ(r["realname"], "Ada Lovelace");
  EXPECT_EQ(r["city"], "London");
  EXPECT_EQ(r["state"], "UK");
  EXPECT_EQ(r["homephone"], "555-0100");
  EXPECT_EQ(r["password_empty"], "1");
  EXPECT_EQ(r["birthdate"], "5823");  // 10 December 1915
  EXPECT_EQ(r["logons"], "1");
  EXPECT_EQ(r["usernumber"], "1");
  EXPECT_EQ(r["level"], "10");
  EXPECT_EQ(r["screenlines"], "24");
  EXPECT_EQ(r["linelength"], "80");
  EXPECT_EQ(r["graphics"], "1");
  EXPECT_EQ(r["minutes_left"], "45");
  EXPECT_TRUE(k.wait_log("line 0: input handed over (task 1 (tarnwick))")) << k.log;
  EXPECT_TRUE(k.wait_log("line 0: task 1 (tarnwick) is done with the line")) << k.log;
  // Back at the menu the front reads the caller again.
  got.clear();
  send_text(fd, "g");
  EXPECT_TRUE(kernel_test::read_to_end(fd, got)) << got;
  EXPECT_NE(got.find("Goodbye, ada. Thanks for calling!\r\n"), std::string::npos) << got;
  close(fd);
}

TEST(CallerLines, HungUpCallerFreesTheLineAndStopsItsTask) {
  RunningKernel k;
  std::string out = k.path("out.txt");
  k.add_role_program("tarnwick", "watch-input " + out);
  ASSERT_TRUE(k.start({"--lines", "1"}));
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(register_caller(fd, "grace", got)) << got << k.log;
  send_text(fd, "D");
  ASSERT_TRUE(kernel_test::wait_file_has(out, "started_on=0")) << k.log;
  close(fd);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "line=")) << k.log;
  auto r = results(out);
  EXPECT_EQ(r["type"], "8");
  EXPECT_EQ(r["line"], "0");
  ASSERT_TRUE(k.wait_log("line 0: call from 127.0.0.1:")) << k.log;
  ASSERT_TRUE(k.wait_log("line 0: line free")) << k.log;
  // The one line takes the next caller.
  fd = kernel_test::connect_loopback(k.telnet_port);
  got.clear();
  EXPECT_TRUE(read_until(fd, got, "Name: ")) << got;
  EXPECT_EQ(got.find("full"), std::string::npos) << got;
  close(fd);
}

TEST(CallerLines, ReturningUserLogsInWithThePasswordOnly) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "1"}));
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(register_caller(fd, "Linus", got)) << got;
  send_text(fd, "G");
  kernel_test::read_to_end(fd, got);
  close(fd);
  ASSERT_TRUE(k.wait_log("line 0: line free"));
  for (const char* password : {"wrong", "sesame"}) {
    fd = kernel_test::connect_loopback(k.telnet_port);
    got.clear();
    ASSERT_TRUE(read_until(fd, got, "Name: "));
    send_text(fd, "LINUS\r\n");  // names are case-blind
    ASSERT_TRUE(read_until(fd, got, "Password: ")) << got;
    got.clear();
    send_text(fd, std::string(password) + "\r\n");
    if (std::string(password) == "wrong") {
      EXPECT_TRUE(read_until(fd, got, "Wrong password.\r\nName: ")) << got;
      EXPECT_EQ(got.find("wrong"), std::string::npos) << "the password was echoed: " << got;
    } else {
      EXPECT_TRUE(read_until(fd, got, "Command? ")) << got;
      EXPECT_NE(got.find("Welcome, Linus."), std::string::npos) << got;
      EXPECT_EQ(got.find("sesame"), std::string::npos) << "the password was echoed: " << got;
    }
    close(fd);
    ASSERT_TRUE(k.wait_log("line 0: line free", 10000, k.log.size()));
  }
  // Only a salted hash is kept.
  std::string db = kernel_test::read_file(k.users);
  EXPECT_EQ(db.find("sesame"), std::string::npos);
  EXPECT_NE(db.find("$argon2id$"), std::string::npos);
}

// A task that takes the critical section and keeps it (deaf to SIGTERM)
// would stop every door that needs the section: past --lock-seconds it
// is ended, and the caller's door, waiting for the section, starts.
TEST(CallerLines, AHolderOfTheCriticalSectionPastItsDeadlineIsEndedAndTheDoorStarts) {
  RunningKernel k;
  std::string out = k.path("out.txt"), hog = k.path("hog.txt");
  k.add_role_program("probe", "");
  k.add_role_program("tarnwick", "locked-door " + out);
  ASSERT_TRUE(k.start({"--lines", "2", "--lock-seconds", "3", "--autoexec", "PROBE.EXE lock-hog " + hog + " /C1"}));
  ASSERT_TRUE(kernel_test::wait_file_has(hog, "hog=locked")) << k.log;
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(register_caller(fd, "ada", got)) << got << k.log;
  got.clear();
  send_text(fd, "d");
  ASSERT_TRUE(read_until(fd, got, "bridged\r\n", 15000)) << got << k.log;
  const std::string ended = "line 1: task 1 (probe) held the critical section for 3 seconds; it is ended";
  ASSERT_TRUE(k.wait_log(ended)) << k.log;
  ASSERT_TRUE(k.wait_log("input handed over (task 2 (tarnwick))")) << k.log;
  EXPECT_LT(k.log.find(ended), k.log.find("input handed over (task 2 (tarnwick))")) << k.log;
  EXPECT_TRUE(k.wait_log("task 1 (probe) was ended by signal 9")) << k.log;
  send_text(fd, "q");
  EXPECT_TRUE(read_until(fd, got, "Command? ")) << got;
  close(fd);
}

// Every task can write the tables; one that writes over their header
// would keep every task started after it from mapping them. The kernel
// puts its own copy back, and the next caller's door starts.
TEST(CallerLines, AHeaderWrittenOverIsPutBackAndTheDoorStarts) {
  RunningKernel k;
  k.tables_file = true;
  std::string out = k.path("out.txt");
  k.add_role_program("tarnwick", "caller-echo " + out);
  ASSERT_TRUE(k.start({"--lines", "2"}));
  bbs::SharedTables t;
  ASSERT_TRUE(bbs::map_shared_tables(k.path("tables"), t));
  std::memset(t.base, 0x5A, sizeof(bbs::TablesHeader));
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(register_caller(fd, "ada", got)) << got << k.log;
  got.clear();
  send_text(fd, "d");
  EXPECT_TRUE(read_until(fd, got, "bridged\r\n")) << got << k.log;
  EXPECT_TRUE(k.wait_log("kernel: the tables' header had been written over by a task; the kernel's copy is put back"))
      << k.log;
  EXPECT_EQ(std::memcmp(t.base, bbs::TABLES_MAGIC, sizeof bbs::TABLES_MAGIC), 0);
  bbs::unmap_shared_tables(t);
  send_text(fd, "q");
  EXPECT_TRUE(read_until(fd, got, "Command? ")) << got;
  close(fd);
}

}  // namespace
