// The kernel services of bbs/ against the running bbskernel: each test
// starts the kernel with this program as its line tasks (task_roles.cpp)
// and checks what the tasks saw and what the kernel logged.
#include <gtest/gtest.h>

#include "task_roles.h"
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>

#include "bbs/shared_tables.h"
#include "tests/kernel/running_kernel.h"

namespace {

using kernel_test::RunningKernel;

using task_roles::results;

// Runs the probe program in a fresh kernel for each test and gives the tests a result file to
// read. The role named on the command line decides what the probe does, and it writes its findings
// to `out` as key=value lines. A test waits for a key there before it reads the results, because
// the tasks run in other processes at their own pace. What only the kernel can tell is checked in
// its log, its line traces or its shared tables.
class KernelServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // No fixed arguments: the role and its file come from each command line, so one program serves
    // all the tests.
    k.add_role_program("probe", "");
    out = k.path("out.txt");
  }
  // Starts the kernel with one autoexec task; the result file is `out`.
  void start_with(const std::string& command, std::vector<std::string> more = {}) {
    // The test's own command stands first, so its task is number 1 in the log; an autoexec command
    // in `more` comes after it.
    std::vector<std::string> args = {"--lines", "3", "--autoexec", command};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_TRUE(k.start(args)) << k.log;
  }
  RunningKernel k;
  std::string out;
};

TEST_F(KernelServices, InitialisationMessageNamesTheLineAndTheTables) {
  start_with("PROBE.EXE init " + out);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "done=1")) << k.log;
  auto r = results(out);
  EXPECT_EQ(r["length"], "18");
  EXPECT_EQ(r["line"], "0");  // no /C and no host line: line 0
  EXPECT_EQ(r["input_channel"], "2");
  EXPECT_EQ(r["output_channel"], "3");
  EXPECT_EQ(r["line_count"], "3");
  EXPECT_EQ(r["tables"], "1");
  EXPECT_EQ(r["record_input_channel"], "2");
  EXPECT_EQ(r["record_output_channel"], "3");
  EXPECT_EQ(r["record_task_is_own"], "1");
  EXPECT_EQ(r["nowhere_is_null"], "1");
  EXPECT_EQ(r["past_is_null"], "1");
  // The trace is read only after the task has ended, so the notes of its mode calls are looked for
  // when it can make no more.
  ASSERT_TRUE(k.wait_log("task 1 (probe) ended with exit status 0"));
  std::string trace = kernel_test::read_file(k.trace + "/line0.trace");
  EXPECT_NE(trace.find("note  |task 1 (probe) mode 2|"), std::string::npos) << trace;
  EXPECT_NE(trace.find("note  |task 1 (probe) mode 4|"), std::string::npos) << trace;
}

TEST_F(KernelServices, YieldBlocksBetweenEventsWithoutSpinning) {
  start_with("PROBE.EXE idle " + out);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "yields=")) << k.log;
  long yields = std::stol(results(out)["yields"]);
  // The probe polls its line and its channel before each yield, so each
  // idle yield waits until one of them changes or the second's safety
  // net runs out: it never spins.
  EXPECT_GE(yields, 1);
  // The upper bound is the real check: a yield that came back at once would push the count beyond
  // it.
  EXPECT_LE(yields, 3);
}

TEST_F(KernelServices, WaitWakeIsReleasedByWakeTask) {
  start_with("PROBE.EXE waiter " + out);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "woken_after_ms=")) << k.log;
  auto r = results(out);
  EXPECT_EQ(r["load"], "1");
  EXPECT_GE(std::stol(r["woken_after_ms"]), 200);  // asleep until the waker's turn came
  // Waking a task number that is not running is no error for the caller; it only leaves a line in
  // the log.
  EXPECT_TRUE(k.wait_log("woke task 30000, which is not running")) << k.log;
}

TEST_F(KernelServices, CriticalSectionIsHeldAcrossYields) {
  start_with("PROBE.EXE lock-a " + out);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "b=locked")) << k.log;
  // The whole file is compared, so the order counts: b asks while a still holds the section and
  // gets it only after a unlocks.
  EXPECT_EQ(kernel_test::read_file(out), "b=asking\na=unlocking\nb=locked\n");
}

TEST_F(KernelServices, CriticalSectionOfATaskThatDiesIsGivenBack) {
  start_with("PROBE.EXE lock-die " + out);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "b=locked")) << k.log;
  // Here a ends without unlocking, so b can go on only because the kernel gives the section back.
  EXPECT_EQ(kernel_test::read_file(out), "b=asking\na=dying\nb=locked\n");
  EXPECT_TRUE(k.wait_log("task 1 (probe) ended holding the critical section; it is given back")) << k.log;
  EXPECT_TRUE(k.wait_log("task 1 (probe) ended with exit status 3")) << k.log;
}

TEST_F(KernelServices, MessagesQueueAreCutToTheRoomAndBadOnesAreLogged) {
  start_with("PROBE.EXE messages " + out);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "done=1")) << k.log;
  auto r = results(out);
  EXPECT_EQ(r["waiting_empty"], "0");
  EXPECT_EQ(r["waiting_three"], "3");
  // 4 bytes stand before the text, then come the 13 characters of "first message" and 1 byte after
  // them: 18 in all.
  EXPECT_EQ(r["first_length"], std::to_string(4 + 13 + 1));
  EXPECT_EQ(r["first_text"], "first message");
  // The room of 6 holds the same 4 leading bytes and 2 characters of text, hence "se"; the log
  // line below gives the full size as 11.
  EXPECT_EQ(r["cut_length"], "6");
  EXPECT_EQ(r["cut_bytes"], "se");
  EXPECT_EQ(r["no_room"], "65534");  // call again: the message stays
  EXPECT_EQ(r["stop_length"], "4");
  EXPECT_EQ(r["stop_type"], "8");
  EXPECT_EQ(r["empty_receive"], "0");
  EXPECT_EQ(r["own_channel1"], "1");
  EXPECT_EQ(r["taken_back"], "forwarded");
  EXPECT_EQ(r["after_refusals"], "0");
  for (const char* text : {
           "line 0: task 1 (probe): hello from the messages role",
           "line 0: link active (task 1 (probe))",
           "sent message type 77 (line 0) to channel 0; dropped",
           "sent message type 1 to channel 60000, which does not exist; dropped",
           "sent a message of 1 bytes (no type) to channel 2; dropped",
           "a message of 5000 bytes to channel 2 refused (the longest is 4096)",
           "a message of 11 bytes on channel 2 cut to its room of 6",
           "sent message type 99 to the output channel of line 0; dropped",
       })
    EXPECT_TRUE(k.wait_log(text, 5000)) << text << "\n" << k.log;
  // Text for a line with no caller goes to the log.
  EXPECT_TRUE(k.wait_log("text for the line's user from task 1 (probe): text for nobody")) << k.log;
}

TEST_F(KernelServices, LoadPassesTheChannelOneMessageOnAndFailuresGiveItBack) {
  start_with("PROBE.EXE loader " + out);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "empty_result=")) << k.log;
  // Parent and child write to the same file in no fixed order, so the test waits for a key from
  // each.
  ASSERT_TRUE(kernel_test::wait_file_has(out, "child_line=")) << k.log;
  auto r = results(out);
  EXPECT_EQ(r["load_answer"], "1");
  EXPECT_EQ(r["load_result_positive"], "1");
  EXPECT_EQ(r["channel1_after_load"], "0");  // the message went to the child
  EXPECT_EQ(r["child_length"], "1000");
  EXPECT_EQ(r["child_line"], "0");
  EXPECT_EQ(r["missing_answer"], "1");
  // -1 means that no such program exists, -2 below that the name itself was refused; the empty
  // name counts as refused too.
  EXPECT_EQ(r["missing_result"], "-1");
  // A failed load leaves the message with the parent: all 1000 bytes can be taken back from the
  // channel.
  EXPECT_EQ(r["taken_back_length"], "1000");
  EXPECT_EQ(r["escape_result"], "-2");
  EXPECT_EQ(r["slash_result"], "-2");
  EXPECT_EQ(r["empty_result"], "-2");
  EXPECT_TRUE(k.wait_log("cannot load \"NOSUCH.EXE 1 2\": no such program")) << k.log;
  EXPECT_TRUE(k.wait_log("cannot load \"../programs/probe child x\": name refused")) << k.log;
}

TEST_F(KernelServices, HostLineCarriesBytesLineControlAndPurges) {
  int port = 0;
  int listener = kernel_test::listen_loopback(port);
  ASSERT_GE(listener, 0);
  start_with("PROBE.EXE line-io " + out + " 2 /C2", {"--host-line", "2=tcp:127.0.0.1:" + std::to_string(port)});
  int host = kernel_test::accept_within(listener, 10000);
  ASSERT_GE(host, 0) << k.log;
  std::string got;
  // On connect a snapshot of the outputs (DTR off, unless the task was
  // quicker than the dial), then DTR on, then the data with 0xFF doubled.
  ASSERT_TRUE(kernel_test::read_until(host, got, "B")) << k.log;
  if (got.rfind(std::string("\xFF\x01", 2), 0) == 0) got.erase(0, 2);
  EXPECT_EQ(got, std::string("\xFF\x03"
                             "A\xFF\xFF"
                             "B",
                             6));
  kernel_test::send_text(host, std::string("xyz\xFF\xFF\xFF\x02", 7));
  ASSERT_TRUE(kernel_test::wait_file_has(out, "phase=purge")) << k.log;
  kernel_test::send_text(host, "junk");
  ASSERT_TRUE(kernel_test::wait_file_has(out, "phase=purged")) << k.log;
  kernel_test::send_text(host, "ok");
  got.clear();
  ASSERT_TRUE(kernel_test::read_until(host, got, std::string("END\xFF\x01", 5))) << k.log;
  // Bytes sent before the purge were either still queued (dropped) or out
  // already; nothing after it is lost or reordered.
  EXPECT_TRUE(got == std::string("beforeEND\xFF\x01", 11) || got == std::string("END\xFF\x01", 5)) << got;
  auto r = results(out);
  EXPECT_EQ(r["received"], "xyz-ff");
  EXPECT_EQ(r["ready_after"], "0");
  EXPECT_EQ(r["ready_after_purge"], "0");
  EXPECT_EQ(r["after_purge"], "o");
  std::string trace = kernel_test::read_file(k.trace + "/line2.trace");
  EXPECT_NE(trace.find(" state 03  |out RTS DTR|"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" state 02  |in rts DTR|"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" in 78 79 7A FF  |xyz.|"), std::string::npos) << trace;
  close(host);
  EXPECT_TRUE(k.wait_log("cable to 127.0.0.1:" + std::to_string(port) + " down")) << k.log;
  // The kernel dials again after its pause.
  host = kernel_test::accept_within(listener, 10000);
  EXPECT_GE(host, 0) << k.log;
  if (host >= 0) close(host);
  close(listener);
}

// A door's output the link has not read yet lies partly in the line's
// ring and partly in the cable's socket: the purge drops both. The line's
// record shows the cable up, and down once the host closes it.
TEST_F(KernelServices, HostLinePurgeDropsTheCablesWholeBacklog) {
  int port = 0;
  int listener = kernel_test::listen_loopback(port);
  ASSERT_GE(listener, 0);
  std::string go = k.path("go");
  start_with("PROBE.EXE backlog " + out + " 2 " + go + " /C2",
             {"--host-line", "2=tcp:127.0.0.1:" + std::to_string(port)});
  int host = kernel_test::accept_within(listener, 10000);
  ASSERT_GE(host, 0) << k.log;
  ASSERT_TRUE(kernel_test::wait_file_has(out, "connections=")) << k.log;
  kernel_test::send_text(host, std::string(3 * bbs::RING_SIZE, 'x'));
  int queued = -1;
  for (int i = 0; i < 500 && queued != 0; ++i) {
    ioctl(host, SIOCOUTQ, &queued);
    if (queued != 0) usleep(10000);
  }
  ASSERT_EQ(queued, 0) << "the flood did not leave the test's socket";
  std::ofstream(go).put('1');
  ASSERT_TRUE(kernel_test::wait_file_has(out, "phase=purged")) << k.log;
  kernel_test::send_text(host, "ok");
  ASSERT_TRUE(kernel_test::wait_file_has(out, "after_purge=")) << k.log;
  close(host);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "carrier_after_close=")) << k.log;
  auto r = results(out);
  EXPECT_EQ(r["connections"], "1");
  EXPECT_EQ(r["after_purge"], "o");
  EXPECT_EQ(r["carrier_after_close"], "0");
  close(listener);
}

TEST_F(KernelServices, BrokenTaskIsEndedAndTheOthersGoOn) {
  // The broken task comes first and is task 1. The waiter needs a working kernel to be woken, so
  // its result shows that the kernel outlived the bad call.
  start_with("PROBE.EXE broken", {"--autoexec", "PROBE.EXE waiter " + out});
  EXPECT_TRUE(k.wait_log("task 1 (probe) sent a broken call of 2 bytes; it is ended")) << k.log;
  // Signal 9 is SIGKILL, which a task can neither catch nor ignore.
  EXPECT_TRUE(k.wait_log("task 1 (probe) was ended by signal 9")) << k.log;
  EXPECT_TRUE(kernel_test::wait_file_has(out, "woken_after_ms=")) << k.log;
}

TEST_F(KernelServices, ShutdownTellsTasksToStopThenEndsThem) {
  start_with("PROBE.EXE watch-input " + out, {"--autoexec", "PROBE.EXE stubborn /C1"});
  ASSERT_TRUE(kernel_test::wait_file_has(out, "started_on=0")) << k.log;
  // Both tasks must be running before the quit, or there would be nothing to tell or to end.
  ASSERT_TRUE(k.wait_log("task 2 (probe) started")) << k.log;
  k.sysop("quit");
  ASSERT_TRUE(kernel_test::wait_file_has(out, "line=0")) << k.log;
  // Type 8 is the stop message, the same type that a task gets when its caller hangs up.
  EXPECT_EQ(results(out)["type"], "8");
  EXPECT_TRUE(k.wait_log("kernel: stopped")) << k.log;
  // Once the kernel has stopped, the checks below search the log as it stands instead of waiting
  // for more.
  EXPECT_EQ(k.stop(), 0);
  EXPECT_NE(k.log.find("task 1 (probe) ended with exit status 0"), std::string::npos) << k.log;
  EXPECT_NE(k.log.find("kernel: terminating the tasks still running"), std::string::npos) << k.log;
  // Signal 15 is SIGTERM: the stubborn task did not end on the stop message, while task 1 ended by
  // itself with status 0.
  EXPECT_NE(k.log.find("line 1: task 2 (probe) was ended by signal 15"), std::string::npos) << k.log;
}

TEST_F(KernelServices, SerialHostLineCarriesRawBytes) {
  // A pseudo-terminal plays the serial cable: the test keeps the master side and the kernel opens
  // the other side by its device name. That side can be opened only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string device = ptsname(master);
  start_with("PROBE.EXE serial " + out + " 1 /C1", {"--host-line", "1=serial:" + device});
  ASSERT_TRUE(k.wait_log("line 1: cable to " + device + " up")) << k.log;
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The three bytes may come in pieces, so they are collected; polling 100 ms at a time lets the
  // loop notice its 10-second limit.
  while (got.size() < 3 && std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buf[64];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
  }
  EXPECT_EQ(got, "hi\xFF");  // no cable framing on a serial line
  ASSERT_EQ(write(master, "ok!", 3), 3);
  ASSERT_TRUE(kernel_test::wait_file_has(out, "got=")) << k.log;
  EXPECT_EQ(results(out)["got"], "ok!");
  close(master);
}

TEST_F(KernelServices, HostLineRecordIsClearedWhenItsLinkLeavesOrEnds) {
  // Gives the shared tables a path, so that this process can map them below and look at the line
  // record itself.
  k.tables_file = true;
  start_with("PROBE.EXE fake-link " + out + " /C2", {"--host-line", "2=tcp:127.0.0.1:1"});
  ASSERT_TRUE(kernel_test::wait_file_has(out, "done=1")) << k.log;
  auto r = results(out);
  EXPECT_EQ(r["status_after_leaving"], "0");
  EXPECT_EQ(r["activity_after_leaving"], "");
  EXPECT_TRUE(k.wait_log("line 2: link leaving (task 1 (probe)); line record cleared")) << k.log;
  // It set status 26 again and ended without a word: the record is
  // cleared once no task is left on the line.
  ASSERT_TRUE(k.wait_log("task 1 (probe) ended with exit status 0")) << k.log;
  bbs::SharedTables t;
  ASSERT_TRUE(bbs::map_shared_tables(k.path("tables"), t));
  // The text is not expected in the log, so each call serves as a pause of about 10 ms; 500 of
  // them give the kernel some 5 seconds to clear the status.
  for (int i = 0; i < 500 && t.lines()[2].status.get() != 0; ++i) k.wait_log("\x01never", 10);
  EXPECT_EQ(t.lines()[2].status.get(), 0);
  EXPECT_EQ(t.lines()[2].input_channel.get(), 6);
  bbs::unmap_shared_tables(t);
}

TEST(KernelConnection, AProgramStartedOutsideTheKernelSaysSoAndEnds) {
  std::string out = kernel_test::make_temp_dir() + "/out.txt";
  // Both variables are removed in case the tests themselves run under a kernel; otherwise the
  // program would inherit them and might find a connection. Standard error is joined to the pipe
  // so that the message is caught on either stream.
  std::string command = "env -u BBS_KERNEL_FD -u BBS_KERNEL_TABLES_FD \"" + kernel_test::this_program() +
                        "\" --task init " + out + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512] = {};
  // One byte less than the buffer is read.
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int status = pclose(p);
  std::string text(buf, n);
  EXPECT_NE(text.find("not started by bbskernel"), std::string::npos) << text;
  // Checked as well as the status, because a program killed by a signal can also show an exit
  // status of 0.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The directory was made for this test alone and, with no fixture here, must be removed by hand.
  std::filesystem::remove_all(std::filesystem::path(out).parent_path());
}

// A task whose kernel is gone (its end of the socket closed) says so once
// and ends with status 1: whether it finds out at a call, or only as it
// ends, when the bytes it still held are sent.
TEST(KernelConnection, ATaskThatLosesTheKernelSaysSoOnceAndEndsWithStatusOne) {
  std::string dir = kernel_test::make_temp_dir();
  for (const char* role : {"init", "send-only"}) {
    SCOPED_TRACE(role);
    bbs::SharedTables tables;
    ASSERT_TRUE(bbs::create_shared_tables("", 2, tables));
    int sv[2], err[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    close(sv[1]);  // the kernel is gone
    std::string program = kernel_test::this_program(), out = dir + "/out.txt";
    pid_t pid = fork();
    if (pid == 0) {
      // Out of the way first: either may be descriptor 3 or 4 now.
      int sock = fcntl(sv[0], F_DUPFD, 10), tables_fd = fcntl(tables.fd.get(), F_DUPFD, 10);
      dup2(sock, 3);
      dup2(tables_fd, 4);
      dup2(err[1], 2);
      setenv("BBS_KERNEL_FD", "3", 1);
      setenv("BBS_KERNEL_TABLES_FD", "4", 1);
      execl(program.c_str(), program.c_str(), "--task", role, out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(sv[0]);
    close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
    EXPECT_EQ(said, "test_bbs: lost the connection to the BBS kernel\n");
    bbs::unmap_shared_tables(tables);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
