// The running bbskernel against callers that misbehave, a full BBS, the
// sysop's commands and its own idle behaviour.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <fstream>

#include "bbs/day_number.h"
#include "bbs/shared_tables.h"
#include "tests/kernel/running_kernel.h"

namespace {

using kernel_test::read_until;
using kernel_test::register_caller;
using kernel_test::RunningKernel;
using kernel_test::send_text;

// Two of the 15 bytes are NUL, so the length has to be given wherever this becomes a string: built
// without it, the string would stop after 11 bytes.
constexpr char NEGOTIATION[] = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00";

// Adds the user and system time from the process's stat file in /proc, in clock ticks since it
// started; a caller takes the difference of two readings.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or a ')', so the text is cut
  // after the last one. Skipping ") " leaves field 3 as the first to read, which is why the loop
  // counts from 3.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

TEST(KernelDaemon, TelnetOffersItsOptionsAndRefusesTheRest) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "1"}));
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(read_until(fd, got, "Name: "));
  EXPECT_EQ(got, std::string(NEGOTIATION, 15) + "\r\nWelcome to the BBS, line 0.\r\n\r\nName: ");
  got.clear();
  send_text(fd, "\xFF\xFD\x18");                                                    // DO TERMINAL-TYPE
  ASSERT_TRUE(read_until(fd, got, "\xFF\xFC\x18")) << testing::PrintToString(got);  // WONT
  got.clear();
  send_text(fd, "\xFF\xFB\x1F");                                                    // WILL NAWS
  ASSERT_TRUE(read_until(fd, got, "\xFF\xFE\x1F")) << testing::PrintToString(got);  // DONT
  close(fd);
}

TEST(KernelDaemon, CallersBeyondTheLinesAreToldTheBbsIsFull) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "8", "--per-address", "0"}));  // every caller comes from loopback
  std::vector<int> fds;
  // All 200 connect before the first answer is read, and the sockets stay open until the counts
  // are checked. A caller hanging up earlier could free a line for a later one, and the split of 8
  // and 192 would no longer hold.
  for (int i = 0; i < 200; ++i) fds.push_back(kernel_test::connect_loopback(k.telnet_port));
  int served = 0, full = 0;
  for (int fd : fds) {
    ASSERT_GE(fd, 0);
    std::string got;
    // The result is not checked, since a refused caller gets no name prompt; what did arrive stays
    // in got, and read_to_end adds the rest.
    read_until(fd, got, "Name: ", 10000);
    if (got.find("Name: ") != std::string::npos) {
      ++served;
    } else {
      EXPECT_TRUE(kernel_test::read_to_end(fd, got));
      EXPECT_EQ(got, "\r\nThe BBS is full. Please call again later.\r\n");
      ++full;
    }
  }
  EXPECT_EQ(served, 8);
  EXPECT_EQ(full, 192);
  for (int fd : fds) close(fd);
  EXPECT_TRUE(k.wait_log("caller from 127.0.0.1:"));
}

TEST(KernelDaemon, TelnetGarbageHurtsNoOtherLine) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "2"}));
  int bad = kernel_test::connect_loopback(k.telnet_port);
  int good = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(read_until(bad, got, "Name: "));
  std::string garbage = "\xFF";                          // a command cut in half
  garbage += "\xFF\xFA\x18" + std::string(200000, 'x');  // subnegotiation without end
  garbage += std::string(100000, '\xFF');                // a run of 0xFF
  garbage += std::string(100000, '\0');                  // a NUL flood
  garbage += "\xFF\xF0\xFF";                             // and an end cut in half
  send_text(bad, garbage);
  got.clear();
  // A whole registration on the other line shows that the kernel still serves it after some
  // 400,000 bytes of garbage.
  ASSERT_TRUE(register_caller(good, "calm", got, false)) << got << k.log;
  close(bad);
  close(good);
  EXPECT_TRUE(k.wait_log("line 0: line free")) << k.log;
}

TEST(KernelDaemon, CallerWhoNeverAnswersIsLetGo) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "1", "--login-seconds", "1"}));
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(read_until(fd, got, "Name: "));
  got.clear();
  EXPECT_TRUE(kernel_test::read_to_end(fd, got, 10000));
  EXPECT_EQ(got, "\r\nNo answer; goodbye.\r\n");
  EXPECT_TRUE(k.wait_log("line 0: no answer from the caller"));
  close(fd);
}

TEST(KernelDaemon, CallerWithNoTimeLeftTodayIsTurnedAway) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "1", "--minutes", "30"}));
  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(register_caller(fd, "busy", got, false));
  EXPECT_NE(got.find("You have 30 minutes left today."), std::string::npos) << got;
  send_text(fd, "g");
  kernel_test::read_to_end(fd, got);
  close(fd);
  // With a single line, the second call can be taken once the first has let go of it.
  ASSERT_TRUE(k.wait_log("line 0: line free"));
  // Today's 30 minutes are used up.
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  // The day is the local date; tm counts years from 1900 and months from 0, so 15 June 1980 is
  // held as 80, 5, 15 and encoded from 1980, 6, 15.
  uint16_t today = bbs::encode_day_number(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(k.users.c_str(), &db), SQLITE_OK);
  // Both columns are set together because used minutes count for the day stored beside them; with
  // another day there the caller would get the full allowance again.
  std::string sql = "UPDATE users SET minutes_used = 30, minutes_day = " + std::to_string(today);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  fd = kernel_test::connect_loopback(k.telnet_port);
  got.clear();
  ASSERT_TRUE(read_until(fd, got, "Name: "));
  send_text(fd, "busy\r\n");
  ASSERT_TRUE(read_until(fd, got, "Password: "));
  got.clear();
  send_text(fd, "pa55word\r\n");
  EXPECT_TRUE(kernel_test::read_to_end(fd, got));
  EXPECT_EQ(got, "\r\n\r\nYou have used your time for today. Please call again tomorrow.\r\n");
  close(fd);
}

TEST(KernelDaemon, SysopListsResetsAndQuits) {
  RunningKernel k;
  k.tables_file = true;
  kernel_test::write_file(k.path("bbs.conf"), "lines 3\nhost-line 2=tcp:127.0.0.1:1\n");
  ASSERT_TRUE(k.start({"--config", k.path("bbs.conf")}));
  bbs::SharedTables t;
  ASSERT_TRUE(bbs::map_shared_tables(k.path("tables"), t));
  // A reference into the mapped tables, not a copy: the kernel sees what is written here and the
  // test sees the reset. It must not be used after the unmapping below.
  bbs::LineRecord& r = t.lines()[1];
  r.status = 26;
  // Nine bytes: seven letters, the NUL and one byte beyond it, so the field holds more than a
  // plain short string.
  std::memcpy(r.activity, "Pellmir\0A", 9);
  r.resident = 1;
  k.sysop("reset 1");
  ASSERT_TRUE(k.wait_log("line 1: line record reset by the sysop"));
  EXPECT_EQ(r.status.get(), 0);
  EXPECT_EQ(r.activity[0], 0);
  EXPECT_EQ(r.resident.get(), 0);
  // A line's channels follow from its number: 2 * 1 + 2 = 4 for input and 2 * 1 + 3 = 5 for
  // output.
  EXPECT_EQ(r.input_channel.get(), 4);
  EXPECT_EQ(r.output_channel.get(), 5);
  k.sysop("list");
  EXPECT_TRUE(k.wait_log("line 0: caller line, free; no task; status 0")) << k.log;
  EXPECT_TRUE(k.wait_log("line 2: host tcp:127.0.0.1:1 down, DTR off; no task")) << k.log;
  k.sysop("load 2");
  EXPECT_TRUE(k.wait_log("line 2: cannot load \"TARNWICK.EXE /L /C2 /D\": no such program")) << k.log;
  k.sysop("kill 7");
  EXPECT_TRUE(k.wait_log("kill: give a line from 0 to 2")) << k.log;
  k.sysop("frob");
  EXPECT_TRUE(k.wait_log("unknown command \"frob\"; try help")) << k.log;
  k.sysop("help");
  EXPECT_TRUE(k.wait_log(
      "kernel: commands: list | who | nodes | load <line> | kill <line> | reset <line> | hangup <line> | quit"))
      << k.log;
  bbs::unmap_shared_tables(t);
  k.sysop("quit");
  ASSERT_TRUE(k.wait_log("kernel: stopped")) << k.log;
  EXPECT_EQ(k.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(k.path("tables")));
}

TEST(KernelDaemon, IdleKernelWithClosedStandardInputUsesNoProcessor) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "2"}));
  close(k.in);
  // Marks the descriptor as gone, so that its number, which the system may hand out again, is not
  // used or closed a second time.
  k.in = -1;
  // Waiting for text that is not logged serves as a pause: 200 ms to let the kernel deal with the
  // end of its input before the measuring starts.
  k.wait_log("\x01never", 200);
  long before = cpu_ticks(k.pid);
  k.wait_log("\x01never", 1000);
  long used = cpu_ticks(k.pid) - before;
  // At the usual 100 ticks a second this allows 50 ms; a loop woken over and over by the closed
  // input would use far more.
  EXPECT_LE(used, 5) << "ticks of processor time in one idle second";
  k.sysop("list");  // no stdin any more: nothing happens, nothing breaks
  // Signal 0 delivers nothing and just checks that the process exists.
  EXPECT_EQ(kill(k.pid, 0), 0);
}

}  // namespace

TEST(KernelDaemon, PortInUseIsAPlainErrorExit) {
  RunningKernel first;
  ASSERT_TRUE(first.start({}));
  RunningKernel second;
  EXPECT_FALSE(second.start({"--telnet", "127.0.0.1:" + std::to_string(first.telnet_port)}));
  EXPECT_TRUE(second.wait_log("Address already in use\n"));
  // Once the error is said the kernel ends by itself, with status 1: not
  // aborted by the password worker's thread still running.
  EXPECT_FALSE(second.wait_log("terminate", 2000));
  EXPECT_EQ(second.stop(), 1);
}
