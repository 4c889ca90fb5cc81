// The real corvane program: started in a temporary directory with pipes
// for its standard streams and, where it needs a cable, a TCP port on the
// loopback interface; exact bytes checked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "tests/host/support/spine_fixture.h"
#include "tests/support/waits.h"

namespace {

using spine_test::default_config;
using spine_test::read_file;

// The tests start the built binary through the Corvane class, and most then wait for something
// they can observe, such as the status bar on standard output or a line in the wire trace, before
// they send the next bytes by pipe or socket. That order stands in for fixed sleeps. F1, sent as
// the bytes 00 3B, ends the idling host, after which exit status, output and files are compared.
const std::string CORVANE = std::string(CORVANE_BIN_DIR) + "/corvane";
const std::string CLEAR = "\x1b[0m\x1b[2J";

// Steady clock, so a deadline does not move when the wall clock is set.
int64_t ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The caller owns the returned descriptor and closes it; a failed connect gives -1 with nothing
// left open.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The port a host started on "tcp:127.0.0.1:0" listens on, from the
// "listening 127.0.0.1:PORT" line of its wire trace; 0 when none comes.
int listening_port(const fs::path& trace) {
  const std::string mark = "listening 127.0.0.1:";
  int port = 0;
  // The host writes the trace while we look, so the whole file is read again on each try. atoi
  // stops at the first character that is no digit, so whatever follows the number does no harm.
  test_support::eventually([&] {
    std::string t = read_file(trace);
    size_t at = t.find(mark);
    if (at != std::string::npos) port = std::atoi(t.c_str() + at + mark.size());
    return port != 0;
  });
  return port;
}

// The count of bytes the trace shows read from the wire ("in" lines).
size_t bytes_in(const std::string& trace) {
  size_t count = 0;
  // Each byte takes three characters, two digits and a blank, and two blanks before the bar end
  // the list. In " in 61 62 00  |" the digits start at 4, 7 and 10 and the end is at 12, which
  // counts 3.
  for (size_t at = trace.find(" in "); at != std::string::npos; at = trace.find(" in ", at + 1)) {
    size_t end = trace.find("  |", at);
    for (size_t i = at + 4; i + 1 < end; i += 3) ++count;
  }
  return count;
}

// What arrives on fd until it closes or timeout_ms passes; `closed` tells which.
std::string read_for(int fd, int timeout_ms, bool* closed = nullptr) {
  std::string got;
  // The deadline is fixed once, so a steady trickle of bytes, such as clock draws, cannot stretch
  // the wait.
  int64_t end = ms_now() + timeout_ms;
  if (closed) *closed = false;
  for (;;) {
    int left = static_cast<int>(end - ms_now());
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error returns what came so far and leaves `closed` false.
    if (::poll(&p, 1, left) <= 0) return got;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is end of file and a negative result an error such as a reset connection; both count as
    // closed.
    if (n <= 0) {
      if (closed) *closed = true;
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
  }
}

// The data bytes of what the cable carried: line-state snapshots (FF nn)
// taken out, FF FF back to one FF.
std::string cable_data(const std::string& wire) {
  std::string data;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != '\xff') {
      data += wire[i];
    } else if (i + 1 < wire.size()) {
      if (wire[i + 1] == '\xff') data += '\xff';
      ++i;
    }
  }
  return data;
}

class Corvane {
 public:
  // Each `env` entry has the form NAME=value. The child works in `dir`, so relative file names of
  // the host land there.
  Corvane(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The child must not keep the parent's ends: holding in[1] itself, it could never see its
      // standard input end.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      // _exit skips the exit handlers and buffered output copied from the test program. 126 and
      // 127 tell a failed chdir or exec from the 0 the tests expect.
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::unsetenv("COMSPEC");
      ::unsetenv("CORVANE_TRACE");
      // Inherited settings go before `env` is applied; in the other order this would remove the
      // addresses the test asked for.
      for (int i = 1; i <= 4; ++i) ::unsetenv(("CORVANE_COM" + std::to_string(i)).c_str());
      // putenv keeps the pointer instead of copying; `env` stays alive until execv replaces the
      // process.
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(CORVANE.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(CORVANE.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The write ends of the output pipes are closed on this side by now; otherwise read_for would
    // never see end of file when the host exits.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Corvane() {
    // Still positive when a failed ASSERT left the test early or finish ran out of time, so no
    // host outlives its test. The check also keeps a failed fork's -1 away from kill, where it
    // would mean every process.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }

  pid_t pid() const { return pid_; }
  void type(const std::string& keys) {
    // A failed ASSERT here leaves only this method; the calling test goes on.
    ASSERT_EQ(::write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Standard output as far as it has come within timeout_ms.
  std::string output_for(int timeout_ms) {
    out_text_ += read_for(out_, timeout_ms);
    return out_text_;
  }
  // Waits until standard output holds `text` (or the time is up).
  bool output_has(const std::string& text, int timeout_ms = 5000) {
    // Reads in slices of 50 ms to return soon after the text shows up. Everything since the start
    // is searched, so text that came earlier counts at once.
    int64_t end = ms_now() + timeout_ms;
    while (out_text_.find(text) == std::string::npos && ms_now() < end) output_for(50);
    return out_text_.find(text) != std::string::npos;
  }
  // Waits for the end; the exit status, or -1 when it did not end in time.
  int finish(int timeout_ms = 5000) {
    int64_t end = ms_now() + timeout_ms;
    // Output is drained before waiting for the exit, since a host blocked on a full pipe would
    // never end.
    bool closed = false;
    while (!closed && ms_now() < end) out_text_ += read_for(out_, 100, &closed);
    err_text_ += read_for(err_, 200);
    int64_t left = end - ms_now();
    int status = test_support::wait_exit(pid_, left > 0 ? static_cast<int>(left) : 0);
    // The process has been collected and its number may be used again, so the destructor must not
    // signal it.
    if (status >= 0) pid_ = -1;
    return status;
  }
  const std::string& out() const { return out_text_; }
  std::string err() {
    err_text_ += read_for(err_, 100);
    return err_text_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = spine_test::fresh_dir("program");
  }
  void TearDown() override {
    // The Corvane object is local to the test body, so its process is gone before the directory is
    // removed. The error code keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Program, MessagesOfANewUser) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  // These command lines end the program without a key, with status 0 even for the errors.
  const Case cases[] = {
      {{"/C9"}, "\nError: Invalid comport (9)\n"},
      {{"/C1", "/B115200"}, "\nError: Invalide Baudrate! (115200)\n"},
      {{"X"}, "\nInvalid Command Line Param: X"},
      {{"/?"},
       "\x1b[2JCorvane v1.7 Syntax\n\nCorvane /P<password> /B<baudrate> /C<comport> /E=Game "
       "Editor /S=Setup /N<node>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Corvane run(dir_, c.args);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out(), CLEAR + c.text);
    EXPECT_EQ(run.err(), "");
  }
  EXPECT_EQ(read_file(dir_ / "corvane.cfg"), default_config());
}

TEST_F(Program, CableConnectionF1AndASecondClientRefused) {
  const fs::path trace = dir_ / "trace";
  Corvane run(dir_, {"/C1", "/B38400"}, {"CORVANE_COM1=tcp:127.0.0.1:0", "CORVANE_TRACE=" + trace.string()});
  int port = listening_port(trace);
  ASSERT_NE(port, 0) << read_file(trace);
  int cable = connect_to(port);
  ASSERT_GE(cable, 0);
  const std::string bar =
      "\x1b[0;0H\x1b[0;30;47mSystem              \263      \263    \263 Corvane 1.7 \263 OffLine "
      "\263 Node 1 \263           \x1b[0m";
  EXPECT_TRUE(run.output_has(bar)) << run.out();
  EXPECT_EQ(read_file(dir_ / "corvane.cfg"), default_config());

  int second = connect_to(port);
  ASSERT_GE(second, 0);
  bool closed = false;
  read_for(second, 3000, &closed);
  EXPECT_TRUE(closed) << "a second cable connection must be closed";
  ::close(second);

  // Bytes that are neither F1 nor the connection byte are dropped.
  ASSERT_EQ(::write(cable, "ab\0", 3), 3);
  // With the 00 of the write before, this makes one extended key, F2, split over two writes. The
  // four bytes 61 62 00 3C are what the trace count waits for.
  ASSERT_EQ(::write(cable, "\x3c", 1), 1);
  // F1 only once the host has read them.
  EXPECT_TRUE(test_support::eventually([&] { return bytes_in(read_file(trace)) >= 4; })) << read_file(trace);
  ASSERT_EQ(::write(cable, "\0\x3b", 2), 2);
  EXPECT_EQ(run.finish(), 0);
  const std::string& out = run.out();
  EXPECT_EQ(out.substr(0, CLEAR.size() + bar.size()), CLEAR + bar);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
  // Between them only clock draws.
  std::string middle = out.substr(CLEAR.size() + bar.size(), out.size() - 2 - CLEAR.size() - bar.size());
  const std::string clock_head = "\x1b[0;70H\x1b[0;30;47m";
  ASSERT_FALSE(middle.empty());
  // Each draw is 17 bytes of position and colour, 11 of text such as "10:00:00 am" and 4 of reset,
  // 32 in all; any other output in between fails the comparison.
  for (size_t at = 0; at < middle.size();) {
    ASSERT_EQ(middle.compare(at, clock_head.size(), clock_head), 0) << middle.substr(at);
    at += clock_head.size() + 11;
    ASSERT_EQ(middle.compare(at, 4, "\x1b[0m"), 0);
    at += 4;
  }
  EXPECT_EQ(run.err(), "");
  ::close(cable);
}

TEST_F(Program, ConnectionByteFromTheCableRunsASessionAndComesBack) {
  // The session writes CORVANE.NAM into this directory, which the test has to provide.
  fs::create_directory(dir_ / "NODE1");
  const fs::path trace = dir_ / "trace";
  Corvane run(dir_, {"/C1", "/B38400"}, {"CORVANE_COM1=tcp:127.0.0.1:0", "CORVANE_TRACE=" + trace.string()});
  int port = listening_port(trace);
  ASSERT_NE(port, 0) << read_file(trace);
  int cable = connect_to(port);
  ASSERT_GE(cable, 0);
  ASSERT_EQ(::write(cable, "\xff\x03", 2), 2);  // the link's DTR and RTS: carrier
  // The connection byte once the host has seen the carrier come.
  EXPECT_TRUE(test_support::eventually([&] { return read_file(trace).find("|carrier on|") != std::string::npos; }))
      << read_file(trace);
  ASSERT_EQ(::write(cable, "\xa6", 1), 1);
  // The closing A7 comes before the caller's block is sent, so the loop below waits for the full
  // length, counted without line-state pairs.
  const std::string greeting = "\r\nCorvane Connection Established.....\r\n\xa7";
  std::string wire;
  int64_t end = ms_now() + 5000;
  while (cable_data(wire).size() < greeting.size() && ms_now() < end) wire += read_for(cable, 100);
  EXPECT_EQ(cable_data(wire), greeting);
  const std::string block = "\xe6USERNAME: Test Caller\rTIME: 30\rGRAPHICS: 1\rEND:\r";
  ASSERT_EQ(::write(cable, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  // The caller hangs up at the menu the block brought.
  wire.clear();
  end = ms_now() + 5000;
  while (cable_data(wire).find("Command Q=Quit") == std::string::npos && ms_now() < end) wire += read_for(cable, 100);
  EXPECT_NE(cable_data(wire).find("Command Q=Quit"), std::string::npos) << cable_data(wire);
  ASSERT_EQ(::write(cable, "\xff\x00", 2), 2);  // DTR off: the caller is gone
  EXPECT_TRUE(run.output_has("Test Caller         \263      \263    \263 Corvane 1.7 \263 OffLine")) << run.out();
  // The file holds 21 bytes, the name padded with zeros: 11 letters and 10 zeros here.
  EXPECT_EQ(read_file(dir_ / "NODE1" / "CORVANE.NAM"), "Test Caller" + std::string(10, '\0'));
  // F1 is obeyed by the idle loop, so a clean end also shows that the host came back from the
  // session.
  run.type(std::string("\0\x3b", 2));
  EXPECT_EQ(run.finish(), 0);
  ::close(cable);
}

TEST_F(Program, F1FromTheKeyboardAndThePasswordLeavesTheProcessList) {
  Corvane run(dir_, {"/C1", "/B2400", "/Ptopsecret", "/N3"}, {"CORVANE_COM1=tcp:127.0.0.1:0"});
  ASSERT_TRUE(run.output_has("Node 3"));
  std::string cmdline = read_file("/proc/" + std::to_string(run.pid()) + "/cmdline");
  // Shows that the process list was really read; an empty text would pass the password check
  // below.
  EXPECT_NE(cmdline.find("/C1"), std::string::npos);
  EXPECT_EQ(cmdline.find("topsecret"), std::string::npos) << cmdline;
  run.type(std::string("\0\x3b", 2));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.out().substr(run.out().size() - 2), "\n\n");
}

TEST_F(Program, PortThatCannotOpenIsReportedOnceAndTheHostGoesOn) {
  // Something else holds the address.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0, so bind picks a free one and getsockname tells which.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  std::string address = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  Corvane run(dir_, {"/C1", "/B2400"}, {"CORVANE_COM1=" + address});
  ASSERT_TRUE(run.output_has("OffLine"));
  run.output_for(1500);  // idles on without a port
  run.type(std::string("\0\x3b", 2));
  EXPECT_EQ(run.finish(), 0);
  std::string err = run.err();
  EXPECT_NE(err.find(address), std::string::npos) << err;
  // One line in all: the idle time above spans at least one change of second, and a message
  // repeated on later passes would add more.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  ::close(holder);
}

TEST_F(Program, UnusableComAddressAndMissingNodeDirectory) {
  Corvane run(dir_, {"/C2", "/B9600", "/N7"}, {"CORVANE_COM2=nonsense"});
  ASSERT_TRUE(run.output_has("Node 7"));
  run.type(std::string("\0\x3b", 2));
  EXPECT_EQ(run.finish(), 0);
  std::string err = run.err();
  EXPECT_NE(err.find("nonsense"), std::string::npos) << err;
  // Only the bad address is reported; the NODE7 directory, which is not there either, adds no
  // line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(run.out().find("System "), std::string::npos);
}

TEST_F(Program, OddConfigurationFilesDoNotStopIt) {
  // An empty file, a short one and a longer one, all filled with FF; the host must still reach its
  // status bar and leave the file's size as it was.
  for (size_t size : {size_t(0), size_t(100), size_t(1000)}) {
    SCOPED_TRACE(size);
    spine_test::write_file(dir_ / "CORVANE.CFG", std::string(size, '\xff'));
    Corvane run(dir_, {"/C1", "/B2400"}, {"CORVANE_COM1=nonsense"});
    ASSERT_TRUE(run.output_has("Node 1"));
    run.type(std::string("\0\x3b", 2));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(read_file(dir_ / "CORVANE.CFG").size(), size);
  }
}

}  // namespace
