// Programs on a pseudo-terminal joined to a tcp cable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <thread>

#include "tests/fakes/fake_spawner.h"
#include "platform/spawn.h"
#include "platform/tcp_port.h"
#include "tests/platform/cable_client.h"
#include "tests/platform/temp_dir.h"

using namespace platform;
using platform_test::CableClient;

namespace {

struct Cable {
  std::unique_ptr<TcpPort> port;
  std::unique_ptr<CableClient> far;
  Cable() {
    std::string error;
    port = TcpPort::listen_at("127.0.0.1:0", error);
    far = std::make_unique<CableClient>(port->bound_port());
    for (int i = 0; i < 40 && !port->carrier(); ++i) {
      if (i == 0) far->send_raw(std::string("\xFF\x03", 2));
      port->wait_input(50, -1);
    }
    port->init();
    use_port(port.get());
  }
  ~Cable() { use_port(nullptr); }
  // Wire bytes with the framing's snapshots taken out.
  std::string read_data(const std::string& until, int ms = 5000) {
    std::string got;
    int64_t end = time(nullptr) + ms / 1000;
    while (got.find(until) == std::string::npos && time(nullptr) <= end) {
      std::string raw = far->read_raw(1, 200);
      if (raw.empty()) continue;
      if (raw[0] == '\xFF') {
        std::string second = far->read_raw(1, 1000);
        if (second == "\xFF") got += '\xFF';
        continue;
      }
      got += raw;
    }
    return got;
  }
};

}  // namespace

TEST(Spawner, JoinedProgramReadsWhatTheCallerTypedBeforeTheStart) {
  Cable cable;
  ASSERT_TRUE(cable.port->carrier());
  cable.far->send_raw("hello\r");
  for (int i = 0; i < 20 && !cable.port->byte_waiting(); ++i) cable.port->wait_input(50, -1);
  ASSERT_TRUE(cable.port->byte_waiting()) << "typed before the program starts";
  int status = spawner().run_and_wait({"/bin/sh", "-c", "read x; echo got $x; exit 7"}, true);
  EXPECT_EQ(status, 7);
  std::string seen = cable.read_data("got hello\r\n");
  EXPECT_NE(seen.find("hello\r\n"), std::string::npos) << "the terminal echoes: " << seen;
  EXPECT_NE(seen.find("got hello\r\n"), std::string::npos) << seen;
}

TEST(Spawner, JoinedProgramHasAControllingTerminalAndTheConsoleAsStderr) {
  Cable cable;
  int status = spawner().run_and_wait(
      {"/bin/sh", "-c", "test -t 0 && test -t 1 && tty >/dev/null && stty -a | grep -q ' icrnl' && echo tty-ok"}, true);
  EXPECT_EQ(status, 0);
  std::string seen = cable.read_data("tty-ok\r\n");
  EXPECT_NE(seen.find("tty-ok\r\n"), std::string::npos) << seen;
}

// A named error log takes the program's standard error, appended, on the
// caller's terminal as on the console, and is made owner-only when new;
// standard output still goes where it went.
TEST(Spawner, StandardErrorIsAppendedToTheErrorLog) {
  Cable cable;
  platform_test::TempDir t;
  std::string log = t / "doors.1";
  int status = spawner().run_and_wait({"/bin/sh", "-c", "echo to-caller; echo first >&2; exit 4"}, true, log);
  EXPECT_EQ(status, 4);
  std::string seen = cable.read_data("to-caller\r\n");
  EXPECT_NE(seen.find("to-caller\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("first"), std::string::npos) << seen;
  EXPECT_EQ(spawner().run_and_wait({"/bin/sh", "-c", "echo second >&2"}, false, log), 0);
  EXPECT_EQ(t.read("doors.1"), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log that cannot be opened keeps the console as standard error, says
// so once, and the program still runs.
TEST(Spawner, AnErrorLogThatCannotBeOpenedLeavesTheConsole) {
  use_port(nullptr);
  testing::internal::CaptureStderr();
  int status =
      spawner().run_and_wait({"/bin/sh", "-c", "echo on-console >&2; exit 3"}, false, "/nonexistent-dir/doors.1");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 3);
  EXPECT_NE(err.find("/nonexistent-dir/doors.1: No such file or directory"), std::string::npos) << err;
  EXPECT_NE(err.find("on-console\n"), std::string::npos) << err;
}

TEST(Spawner, CarrierLossHangsTheProgramUp) {
  Cable cable;
  platform_test::TempDir t;
  std::string mark = t / "hup";
  // The program notes its hang-up and ends; one that ignores it is killed.
  std::string script = "trap 'echo hup > " + mark + "; exit 3' HUP; echo ready; while :; do sleep 1; done";
  // The far end drops DTR once the program is running.
  std::thread dropper([&] {
    cable.read_data("ready");
    cable.far->send_raw(std::string("\xFF\x01", 2));
  });
  int64_t t0 = time(nullptr);
  int status = spawner().run_and_wait({"/bin/sh", "-c", script}, true);
  dropper.join();
  EXPECT_LT(time(nullptr) - t0, 6);
  EXPECT_EQ(t.read("hup"), "hup\n");
  EXPECT_EQ(status, 3);

  // A program deaf to SIGHUP goes by SIGTERM.
  cable.far->send_raw(std::string("\xFF\x03", 2));
  for (int i = 0; i < 40 && !cable.port->carrier(); ++i) cable.port->wait_input(50, -1);
  std::thread dropper2([&] {
    cable.read_data("deaf");
    cable.far->send_raw(std::string("\xFF\x00", 2));
  });
  status = spawner().run_and_wait({"/bin/sh", "-c", "trap '' HUP; echo deaf; while :; do sleep 1; done"}, true);
  dropper2.join();
  EXPECT_EQ(status, 128 + SIGTERM);
}

// A caller who hung up in the moment before the start: a program run for
// the caller is hung up at once, one run with no caller (the maintenance)
// runs to its end.
TEST(Spawner, ACallerGoneBeforeTheStartHangsTheProgramUpAtOnce) {
  Cable cable;
  cable.far->send_raw(std::string("\xFF\x01", 2));
  for (int i = 0; i < 40 && cable.port->carrier(); ++i) cable.port->wait_input(50, -1);
  ASSERT_FALSE(cable.port->carrier());

  const std::vector<std::string> program = {"/bin/sh", "-c", "sleep 3; exit 7"};
  EXPECT_EQ(spawner().run_and_wait(program, true), 7);

  // Hung up before or after its shell is up: ended by the hang-up either
  // way, well before its own end.
  int64_t t0 = time(nullptr);
  int status = spawner().run_and_wait(program, true, "", true);
  EXPECT_NE(status, 7);
  EXPECT_LT(time(nullptr) - t0, 3);
}

TEST(Spawner, FailedStartIsMinusOne) {
  use_port(nullptr);
  EXPECT_EQ(spawner().run_and_wait({"/no/such/program"}, true), -1);
  EXPECT_EQ(spawner().run_and_wait({"no-such-program-anywhere"}, false), -1);
  EXPECT_EQ(spawner().run_and_wait({}, false), -1);
  EXPECT_EQ(spawner().run_and_wait({"sh", "-c", "exit 42"}, false), 42) << "PATH is searched";
}

TEST(Spawner, AFakeCanStandIn) {
  FakeSpawner fake;
  fake.status = 5;
  use_spawner(&fake);
  EXPECT_EQ(spawner().run_and_wait({"DOOR.BAT"}, true), 5);
  use_spawner(nullptr);
  ASSERT_EQ(fake.runs.size(), 1u);
  EXPECT_EQ(fake.runs[0][0], "DOOR.BAT");
}

TEST(Spawner, TheSysopsShellReachesTheCaller) {
  Cable cable;
  setenv("SHELL", "/bin/sh", 1);
  setenv("PS1", "gate> ", 1);
  // Typed by the caller, CR as the line end, before the shell is up.
  cable.far->send_raw("echo shell-$((6*7))\rexit 0\r");
  for (int i = 0; i < 20 && !cable.port->byte_waiting(); ++i) cable.port->wait_input(50, -1);
  int status = spawner().run_and_wait(
      {std::string(CORVANE_BIN_DIR) + "/command-processor", "/C", "COMMAND.COM", ">", "GATE1", "<", "GATE1"}, true);
  EXPECT_EQ(status, 0);
  std::string seen = cable.read_data("shell-42\r\n");
  EXPECT_NE(seen.find("shell-42\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("gate> "), std::string::npos) << "the prompt reaches the caller: " << seen;
}
