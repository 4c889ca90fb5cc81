// dosdoor as the host runs it: the real program on a pseudo-terminal (the
// caller's line), DOSBox headless behind it, the DOS test programs from the
// build on drive C:, and what the caller and the door log see.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/dosdoor/door_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::read_file;

constexpr int WAIT_MS = 30000;  // DOSBox's start on a loaded machine

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// One dosdoor run on a pseudo-terminal in a scratch data directory.
class DoorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::fresh_dir("dosdoor");
    fs::create_directories(dir / "NODE1");
    for (const char* program : {"FOSSCHK.COM", "FOSSTEST.COM", "STREAM.COM", "BIOSTEST.COM"})
      fs::copy_file(fs::path(CORVANE_BIN_DIR) / program, dir / program);
    test_support::write_file(dir / "NODE1" / "DOOR.SYS",
                             "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nDee Tester\r\n");
  }
  void TearDown() override {
    // A run a failed test left: hung up first, so that it cleans up after
    // itself, killed only when it does not end.
    if (master >= 0) hang_up();
    if (pid > 0 && wait_exit(5000) < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid_t d = dosbox_pid();
    if (process_alive(d)) kill(d, SIGKILL);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    log = dir / "door.log";
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(fd, 2);
      if (chdir(dir.c_str()) != 0) _exit(120);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      std::string program = std::string(CORVANE_BIN_DIR) + "/dosdoor";
      argv.push_back(program.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(121);
    }
    close(fd);
    started = Clock::now();
  }

  // Reads what the door sends until `done` holds or the time is up.
  bool read_until(const std::function<bool()>& done, int wait_ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (!done()) {
      int left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || master < 0) return done();
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return done();  // the terminal is closed: nothing more comes
      seen.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  bool wait_for(const std::string& text, int wait_ms = WAIT_MS) {
    return read_until([&] { return seen.find(text) != std::string::npos; }, wait_ms);
  }
  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (errno != EINTR && errno != EAGAIN)
        break;
      // Keep reading meanwhile, so that a door echoing back is never stuck.
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char buf[65536];
        ssize_t r = read(master, buf, sizeof buf);
        if (r > 0) seen.append(buf, static_cast<size_t>(r));
      }
    }
  }
  // dosdoor's exit status, waiting at most wait_ms; -1 when it still runs.
  int wait_exit(int wait_ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (Clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (master >= 0)
        read_until([] { return false; }, 20);
      else
        poll(nullptr, 0, 20);
    }
    return -1;
  }
  void hang_up() {
    close(master);
    master = -1;
  }
  // DOSBox's pid and private directory as dosdoor's log names them.
  pid_t dosbox_pid() {
    std::smatch m;
    std::string text = read_file(log);
    if (!std::regex_search(text, m, std::regex("dosdoor: DOSBox ([0-9]+) runs"))) return -1;
    return static_cast<pid_t>(std::stol(m[1]));
  }
  std::string private_dir() {
    std::smatch m;
    std::string text = read_file(log);
    if (!std::regex_search(text, m, std::regex("runs \"[^\n]*\" from (/[^ \n,]*), COM1"))) return "";
    return m[1];
  }
  bool wait_dosbox(int wait_ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (dosbox_pid() < 0 && Clock::now() < deadline) poll(nullptr, 0, 20);
    return dosbox_pid() > 0;
  }

  fs::path dir, log;
  pid_t pid = -1;
  int master = -1;
  std::string seen;
  Clock::time_point started;
};

// Every FOSSIL function a door leans on, as the driver answers it inside
// DOSBox; DOSBox's own lines go to the log, the door's exit code comes out.
TEST_F(DoorRun, FossilDriverAnswersEveryFunction) {
  start({"--", "FOSSCHK.COM"});
  ASSERT_TRUE(wait_for("SEND ab\r\n")) << seen;
  send("ab");
  ASSERT_TRUE(wait_for("SEND cd\r\n")) << seen;
  send("cd");
  ASSERT_TRUE(wait_for("SEND ^C ^K x\r\n")) << seen;
  send("\x03\x0bx");
  ASSERT_TRUE(wait_for("XOFF NOW\r\n")) << seen;
  send("\x13!");  // ^S: the door's next line waits; '!' tells it ^S is there
  read_until([] { return false; }, 1000);
  EXPECT_EQ(seen.find("HELD"), std::string::npos) << "output went on after ^S";
  send("\x11");
  ASSERT_TRUE(wait_for("DONE\r\n")) << seen;
  EXPECT_EQ(wait_exit(), 42);

  const std::string want =
      "SIG 1954 1B\r\n"     // the signature behind the vector, the top function
      "INIT 1954 051B\r\n"  // 04h: 1954h, revision 5, functions to 1Bh
      "NOPORT 0300\r\n"     // a port function for port 00FFh does nothing
      "IDLE 6088\r\n"       // room, all sent, carrier, bit 3
      "PEEK FFFF\r\n"       // 0Ch with nothing there
      "SEND ab\r\n"
      "DATA 6188\r\n"      // and a byte waiting
      "PEEK 0061\r\n"      // 0Ch leaves it there
      "GET 0061\r\n"       // 02h takes it
      "BLOCK 0001 62\r\n"  // 18h takes what is left, no more
      "SEND cd\r\n"
      "PURGED 6088\r\n"                                // 0Ah drops the input
      "INFO 0013 13000501 0010001000100010501923\r\n"  // 1Bh: size, revision, rings free, 80x25, 38400
      "ID Corvane FOSSIL for COM1 under DOSBox\r\n"
      "INFO4 0004\r\n"                // 1Bh copies no more than asked
      "TICK 121C 0037\r\n"            // 07h: interrupt 1Ch, 18 a second, 55 ms
      "FULL 1000 0088 6088 0000\r\n"  // 4096 queued with the transmitter off: no room; 09h empties
      "SEND ^C ^K x\r\n"
      "BREAK 0001\r\n"  // 10h: ^C/^K came, once
      "BREAK 0000\r\n"
      "GET 0078\r\n"  // and only the x reached the ring
      "XOFF NOW\r\n"
      "HELD\r\n"
      "COM2 0300\r\n"  // another port: the handler before this one answers
      "DONE\r\n";
  size_t at = seen.find("SIG ");
  ASSERT_NE(at, std::string::npos) << seen;
  EXPECT_EQ(seen.substr(at), want);
  EXPECT_EQ(seen.find("DOSBox version"), std::string::npos) << "DOSBox's chatter reached the caller";
  std::string door_log = read_file(log);
  EXPECT_NE(door_log.find("DOSBox version"), std::string::npos) << door_log;
  EXPECT_NE(door_log.find("dosdoor: the door ended with exit code 42"), std::string::npos) << door_log;
  EXPECT_FALSE(fs::exists(private_dir())) << private_dir();
}

// Every byte value both ways, NUL and 0xFF included, through block calls at
// the line's full rate and through a door that sets 38400 bit/s and sends
// a byte at a time: nothing lost, nothing changed.
TEST_F(DoorRun, EveryByteValueBothWays) {
  std::string all;
  for (int round = 0; round < 8; ++round)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);

  start({"--", "STREAM.COM", "E"});
  ASSERT_TRUE(wait_for("ECHO READY")) << read_file(log);
  seen.clear();
  send(all);
  ASSERT_TRUE(read_until([&] { return seen.size() >= all.size(); }));
  EXPECT_EQ(seen, all);
  hang_up();
  EXPECT_EQ(wait_exit(), dosdoor::EXIT_HUNG_UP);
}

TEST_F(DoorRun, PollingDoorAt38400LosesNoByte) {
  std::string burst;
  for (int i = 0; i < 4096; ++i) {
    char c = static_cast<char>(i % 256);
    burst += c == 'Q' ? 'q' : c;
  }
  start({"--", "FOSSTEST.COM", "C:\\NODE1\\DOOR.SYS"});
  ASSERT_TRUE(wait_for("Type away; Q quits.\r\n")) << read_file(log);
  EXPECT_NE(seen.find("Hello, Dee Tester!"), std::string::npos) << seen;
  seen.clear();
  send(burst);
  ASSERT_TRUE(read_until([&] { return seen.size() >= burst.size(); }));
  EXPECT_EQ(seen, burst);
  send("Q");
  ASSERT_TRUE(wait_for("Bye, Dee Tester.\r\n"));
  EXPECT_EQ(wait_exit(), 0);
}

// A door that talks through the BIOS calls only, with the port set up
// by the door (00h) or as the BBS left it (/O): the keys the caller typed
// before the door's first call are kept, like every key after.
TEST_F(DoorRun, BiosCallDoorKeepsWhatWasTypedAhead) {
  for (const char* option : {"", "/O"}) {
    SCOPED_TRACE(option);
    seen.clear();
    std::vector<std::string> args = {"--", "BIOSTEST.COM", "C:\\NODE1\\DOOR.SYS"};
    if (*option) args.push_back(option);
    start(args);
    ASSERT_TRUE(wait_dosbox());
    send("ahead ");
    ASSERT_TRUE(wait_for("Type away; Q quits.\r\nahead ")) << seen << read_file(log);
    EXPECT_NE(seen.find("Hello, Dee Tester!"), std::string::npos) << seen;
    send("and \xE9\xFF after");
    ASSERT_TRUE(wait_for("ahead and \xE9\xFF after")) << seen;
    send("Q");
    ASSERT_TRUE(wait_for("Bye from the BIOS, Dee Tester.\r\n")) << seen;
    EXPECT_EQ(wait_exit(), 0);
  }
}

// The caller hangs up on a door that floods its output: DOSBox is gone at
// once, and so are dosdoor and its private directory.
TEST_F(DoorRun, HangUpDuringAFloodEndsDosboxAtOnce) {
  start({"--", "STREAM.COM", "R", "0"});
  ASSERT_TRUE(wait_for("SOURCE READY")) << read_file(log);
  send(" ");
  ASSERT_TRUE(wait_for("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"));
  pid_t dosbox = dosbox_pid();
  std::string own = private_dir();
  ASSERT_TRUE(process_alive(dosbox));
  ASSERT_TRUE(fs::exists(own));
  auto hung = Clock::now();
  hang_up();
  EXPECT_EQ(wait_exit(), dosdoor::EXIT_HUNG_UP);
  while (process_alive(dosbox) && ms_since(hung) < 10000) poll(nullptr, 0, 10);
  EXPECT_LT(ms_since(hung), 2000) << "DOSBox outlived the hang-up";
  EXPECT_FALSE(fs::exists(own));
  EXPECT_NE(read_file(log).find(": ending DOSBox"), std::string::npos) << read_file(log);
}

// dosdoor killed outright (SIGKILL) mid-door: DOSBox goes with it and its
// private directory, which lies in the node's directory (the drop file's),
// is removed all the same.
TEST_F(DoorRun, KilledRunLeavesNothing) {
  start({"--", "FOSSTEST.COM", "c:\\node1\\door.sys"});
  ASSERT_TRUE(wait_for("Type away; Q quits.\r\n")) << read_file(log);
  pid_t dosbox = dosbox_pid();
  std::string own = private_dir();
  ASSERT_TRUE(process_alive(dosbox));
  EXPECT_EQ(fs::path(own).parent_path(), dir / "NODE1");
  ASSERT_TRUE(fs::is_directory(own));
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit(), 128 + SIGKILL);
  auto killed = Clock::now();
  while ((process_alive(dosbox) || fs::exists(own)) && ms_since(killed) < 10000) poll(nullptr, 0, 10);
  EXPECT_FALSE(process_alive(dosbox)) << "DOSBox outlived dosdoor";
  EXPECT_FALSE(fs::exists(own)) << own;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "NODE1")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"DOOR.SYS"});
}

// A hang-up signal (the host's, or the terminal's) while DOSBox is still
// starting.
TEST_F(DoorRun, HangUpSignalWhileDosboxStarts) {
  start({"--", "STREAM.COM", "E"});
  ASSERT_TRUE(wait_dosbox());
  pid_t dosbox = dosbox_pid();
  auto hung = Clock::now();
  kill(pid, SIGHUP);
  EXPECT_EQ(wait_exit(), dosdoor::EXIT_HUNG_UP);
  while (process_alive(dosbox) && ms_since(hung) < 10000) poll(nullptr, 0, 10);
  EXPECT_LT(ms_since(hung), 2000) << "DOSBox outlived the hang-up";
  EXPECT_NE(read_file(log).find("dosdoor: hung up: ending DOSBox"), std::string::npos) << read_file(log);
  EXPECT_EQ(seen.find("ECHO READY"), std::string::npos);
}

// DOSBox ends (here: killed) while the door still runs.
TEST_F(DoorRun, DosboxEndingBeforeTheDoorIsReported) {
  start({"--", "STREAM.COM", "E"});
  ASSERT_TRUE(wait_for("ECHO READY")) << read_file(log);
  kill(dosbox_pid(), SIGKILL);
  ASSERT_TRUE(wait_for("The DOS door stopped before it ended. Please tell the sysop.\r\n"));
  send(" ");  // a key ends the pause
  EXPECT_EQ(wait_exit(), dosdoor::EXIT_NO_END);
  EXPECT_NE(read_file(log).find("dosdoor: DOSBox ended (signal 9) before the door did"), std::string::npos)
      << read_file(log);
}

// A command DOS cannot find: DOSBox runs, the door does not.
TEST_F(DoorRun, DosCommandThatDoesNotRunIsToldToTheLog) {
  start({"--", "NOSUCH.EXE", "C:\\NODE1\\DOOR.SYS"});
  ASSERT_TRUE(wait_for(dosdoor::SETUP_TEXT)) << seen << read_file(log);
  send(" ");
  EXPECT_EQ(wait_exit(), dosdoor::EXIT_SETUP);
  EXPECT_NE(read_file(log).find("dosdoor: the DOS command \"NOSUCH.EXE C:\\NODE1\\DOOR.SYS\" did not run"),
            std::string::npos)
      << read_file(log);
}

TEST_F(DoorRun, MissingDosboxIsToldToCallerAndLog) {
  start({"--", "STREAM.COM", "E"}, {"CORVANE_DOSBOX=/no/such/dosbox"});
  ASSERT_TRUE(wait_for(dosdoor::NO_DOSBOX_TEXT, 10000)) << seen;
  EXPECT_EQ(wait_exit(), dosdoor::EXIT_NO_DOSBOX);  // after the pause
  EXPECT_GE(ms_since(started), dosdoor::MESSAGE_PAUSE_MS - 100);
  EXPECT_NE(read_file(log).find("dosdoor: cannot run /no/such/dosbox: No such file or directory"), std::string::npos)
      << read_file(log);
}

TEST_F(DoorRun, BadArgumentsAreToldToTheLog) {
  start({"--cycles", "5", "--", "STREAM.COM"});
  ASSERT_TRUE(wait_for(dosdoor::SETUP_TEXT, 10000)) << seen;
  send("\r");
  EXPECT_EQ(wait_exit(), dosdoor::EXIT_SETUP);
  EXPECT_LT(ms_since(started), dosdoor::MESSAGE_PAUSE_MS);  // the key ended the pause
  std::string door_log = read_file(log);
  EXPECT_NE(door_log.find("dosdoor: --cycles wants a number"), std::string::npos) << door_log;
  EXPECT_NE(door_log.find("usage: dosdoor"), std::string::npos) << door_log;
}

}  // namespace
