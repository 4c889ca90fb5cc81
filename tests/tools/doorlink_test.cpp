// doorlink: the caller's name from each kind of drop file, and runs
// against small servers on loopback: an rlogin server that checks the
// handshake, a telnet server whose options never reach the caller, a
// server that floods, a closed port and one that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tools/doorlink/drop_name.h"
#include "tools/doorlink/link.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Joins the lines and ends each one, the last included. The default is the DOS line end; one case
// passes a bare newline.
std::string lines(std::initializer_list<std::string> l, const char* end = "\r\n") {
  std::string out;
  for (const std::string& s : l) out += s + end;
  return out;
}

TEST(DoorlinkDropName, EachKindOfDropFile) {
  std::string door_sys;
  for (int n = 1; n <= 52; ++n) door_sys += (n == 10 ? "Ann Caller" : n == 36 ? "Annie" : "x") + std::string("\r\n");
  std::string door_sys_no_handle;
  for (int n = 1; n <= 50; ++n)
    door_sys_no_handle += (n == 10 ? "Ann Caller" : n == 36 ? "" : "x") + std::string("\r\n");
  const struct {
    const char* file;
    std::string bytes;
    const char* name;  // null: refused
  } cases[] = {
      {"CHAIN.TXT", lines({"42", "Ann", "Ann Real"}), "Ann"},
      {"chain.txt", lines({"42", "  Ann  "}, "\n"), "Ann"},
      {"DORINFO2.DEF", lines({"BBS", "Joe", "SysOp", "COM1", "38400 BAUD,N,8,1", "0", "Ann", "Smith"}), "Ann Smith"},
      {"DORINFO12.DEF", lines({"BBS", "Joe", "SysOp", "COM1", "38400", "0", "Ann", ""}), "Ann"},
      {"DOOR.SYS", door_sys, "Annie"},
      {"DOOR.SYS", door_sys_no_handle, "Ann Caller"},
      {"DOOR32.SYS",
       lines({"2", "0", "38400", "Corvane 1.7", "1", "Ann Real", std::string(31, 'n'), "10", "45", "1", "1"}),
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
      {"DOOR32.SYS", lines({"2", "0", "38400", "Corvane 1.7", "1", "Ann Real"}), nullptr},  // cut short
      {"DOOR32.SYS", lines({"2", "0", "38400", "x", "1", "Ann", "  "}), nullptr},           // no name
      {"DOOR32.SYS", lines({"2", "0", "38400", "x", "1", "Ann", "A\x1b[2Jnn"}), nullptr},   // control bytes
      {"DOOR32.SYS", lines({"2", "0", "38400", "x", "1", "Ann", std::string(65, 'a')}), nullptr},
      {"DORINFO.DEF", lines({"a", "b", "c", "d", "e", "f", "Ann"}), nullptr},
      {"GAMES.DAT", lines({"a", "Ann"}), nullptr},
      {"CHAIN.TXT", "", nullptr},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes name the case in a failure, since a DOOR.SYS here runs to 50 lines
    // or more.
    SCOPED_TRACE(std::string(c.file) + ": " + c.bytes.substr(0, 40));
    std::string name, error;
    bool ok = doorlink::name_in_drop_file(c.file, c.bytes, name, error);
    EXPECT_EQ(ok, c.name != nullptr) << error;
    if (c.name) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  std::string name, error;
  // Unlike the cases above, which pass the bytes in, this call opens the file itself, and its
  // error must name the path.
  EXPECT_FALSE(doorlink::read_drop_file_name("/nonexistent/DOOR32.SYS", name, error));
  EXPECT_NE(error.find("cannot read /nonexistent/DOOR32.SYS"), std::string::npos) << error;
}

TEST(DoorlinkArguments, GoodAndBadCommandLines) {
  // The words leave out the program's name. A terminal without a speed gets "/38400", one with a
  // speed keeps it, and the default is "ansi-bbs/38400". Telnet takes no --terminal, and ports 0
  // and 65536 fall just outside the range. A null terminal means that it is not compared.
  const struct {
    std::vector<const char*> words;
    bool ok;
    const char* terminal;
  } cases[] = {
      {{"rlogin", "127.0.0.1:513", "DOOR.SYS"}, true, "ansi-bbs/38400"},
      {{"rlogin", "[::1]:513", "--terminal", "xtrn=G", "--secret-file", "s", "DOOR.SYS"}, true, "xtrn=G/38400"},
      {{"rlogin", "h:513", "--terminal", "vt100/9600", "DOOR.SYS"}, true, "vt100/9600"},
      {{"telnet", "h:23", "DOOR.SYS"}, true, nullptr},
      {{"telnet", "h:23", "--terminal", "x", "DOOR.SYS"}, false, nullptr},
      {{"rlogin", "h:0", "DOOR.SYS"}, false, nullptr},
      {{"rlogin", "h:65536", "DOOR.SYS"}, false, nullptr},
      {{"rlogin", "h", "DOOR.SYS"}, false, nullptr},
      {{"rlogin", "h:513"}, false, nullptr},
      {{"rlogin", "h:513", "--terminal", "DOOR.SYS"}, false, nullptr},
      {{"rlogin", "h:513", "--terminal", "a b", "DOOR.SYS"}, false, nullptr},
      {{"ssh", "h:22", "DOOR.SYS"}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    doorlink::LinkOptions o;
    std::string error;
    EXPECT_EQ(doorlink::parse_arguments(static_cast<int>(c.words.size()), c.words.data(), o, error), c.ok) << error;
    if (c.terminal) {
      EXPECT_EQ(o.terminal, c.terminal);
    }
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

// A listening socket on a free loopback port.
int listen_loopback(int& port) {
  // The address is zeroed, so bind gets port 0 and the system picks a free one, which getsockname
  // then reports. The socket already listens on return, so a test may connect before its server
  // thread reaches accept.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(s, 4), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

std::string read_exactly(int fd, size_t n) {
  std::string got;
  char b[4096];
  // TCP may deliver the bytes in pieces, so it reads on until n have come. An early close gives a
  // short string, which the caller's comparison then shows.
  while (got.size() < n) {
    ssize_t r = read(fd, b, std::min(sizeof b, n - got.size()));
    if (r <= 0) break;
    got.append(b, static_cast<size_t>(r));
  }
  return got;
}

// Returns only once the other end has closed or shut down its sending side, or on an error.
std::string read_all(int fd) {
  std::string got;
  char b[65536];
  for (ssize_t r; (r = read(fd, b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(r));
  return got;
}

void send_all(int fd, const std::string& s) {
  // One write has to take the whole string; on a blocking socket it waits until there is room.
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

class DoorlinkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test may call SetUp again for a fresh caller and directory, so the old ones are released
    // first. On the first call the descriptors are -1 and the path is empty, so nothing happens.
    // Other options set in o_ carry over.
    TearDown();
    dir_ = test_support::fresh_dir("doorlink");
    write_file(dir_ / "DOOR32.SYS", lines({"2", "0", "38400", "Corvane 1.7", "1", "", "Ann", "10", "45", "1", "1"}));
    // The file ends with a newline, but the handshake test expects the secret without it.
    write_file(dir_ / "secret", "s3cret\n");
    o_.drop_file = (dir_ / "DOOR32.SYS").string();
    o_.pause_ms = 0;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller_), 0);
  }
  void TearDown() override {
    for (int& fd : caller_) {
      if (fd >= 0) close(fd);
      // Marks the descriptor as closed, so that a second TearDown doesn't close a number that may
      // belong to something else by then.
      fd = -1;
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // The run, with the caller's end at caller_[1]; what the caller saw.
  int run() { return doorlink::run_link(o_, caller_[0], caller_[0]); }
  std::string caller_saw() {
    // Ends the stream so that read_all returns after the buffered bytes. Nothing more can be sent
    // to this caller afterwards, so a further run needs a new SetUp.
    shutdown(caller_[0], SHUT_WR);
    return read_all(caller_[1]);
  }

  fs::path dir_;
  doorlink::LinkOptions o_;
  int caller_[2] = {-1, -1};
};

TEST_F(DoorlinkRun, RloginSendsTheSecretAndNameAndBacksOutWhenTheFarSideCloses) {
  int port = 0;
  int l = listen_loopback(port);
  std::string handshake, typed;
  std::thread server([&] {
    int c = accept(l, nullptr, nullptr);
    // The count is one NUL, "s3cret" with its NUL (7), "Ann" with its NUL (4) and "xtrn=G/38400"
    // with its NUL (13), 25 bytes in all.
    handshake = read_exactly(c, 1 + 7 + 4 + 13);
    // The length is given because the text starts with a NUL, rlogin's sign of acceptance. The
    // caller must see the 25 bytes after it and not the NUL.
    send_all(c, std::string("\0Welcome to the far side\r\n", 26));
    typed = read_exactly(c, 2);
    close(c);
  });
  o_.host_port = "127.0.0.1:" + std::to_string(port);
  o_.secret_file = (dir_ / "secret").string();
  o_.terminal = "xtrn=G/38400";
  // Typed before the run starts, so it waits in the socket and must reach the server after the
  // handshake, not be lost.
  send_all(caller_[1], "g\r");
  EXPECT_EQ(run(), 0);
  // The thread writes both strings, so they may be compared only after the join.
  server.join();
  close(l);
  EXPECT_EQ(handshake, std::string("\0s3cret\0Ann\0xtrn=G/38400\0", 1 + 7 + 4 + 13));
  EXPECT_EQ(typed, "g\r");
  EXPECT_EQ(caller_saw(), "Welcome to the far side\r\n");
}

TEST_F(DoorlinkRun, TelnetOptionsAreAnsweredAndNeverReachTheCaller) {
  int port = 0;
  int l = listen_loopback(port);
  std::string answers;
  std::thread server([&] {
    int c = accept(l, nullptr, nullptr);
    send_all(c, "\xFF\xFB\x01\xFF\xFD\x18\xFF\xFD\x27Hi \xFF\xFF!\r\n");  // WILL ECHO, DO TTYPE, DO NEW-ENVIRON
    // Three answers of three bytes each. Waiting for them before sending the next request keeps
    // the order of the answers fixed.
    answers = read_exactly(c, 9);
    send_all(c, "\xFF\xFA\x18\x01\xFF\xF0");  // SB TTYPE SEND
    answers += read_exactly(c, 10);
    // The length is explicit because of the NUL inside. The answer is 15 bytes: five up to the
    // variable's type, USER, one, Ann and the two that end it.
    send_all(c, std::string("\xFF\xFA\x27\x01\x00USER\xFF\xF0", 11));  // SB NEW-ENVIRON SEND VAR USER
    answers += read_exactly(c, 15);
    close(c);
  });
  o_.kind = doorlink::LinkOptions::Kind::telnet;
  o_.host_port = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(run(), 0);
  server.join();
  close(l);
  // The literals are split before ANSI and Ann because A is a hex digit and would be read as part
  // of the escape.
  EXPECT_EQ(answers, std::string("\xFF\xFD\x01\xFF\xFB\x18\xFF\xFB\x27"
                                 "\xFF\xFA\x18\x00"
                                 "ANSI\xFF\xF0"
                                 "\xFF\xFA\x27\x00\x00USER\x01"
                                 "Ann\xFF\xF0",
                                 9 + 10 + 15));
  // A doubled FF is one data byte in telnet, so a single one must reach the caller and none of the
  // option bytes.
  EXPECT_EQ(caller_saw(), "Hi \xFF!\r\n");
}

TEST_F(DoorlinkRun, AFloodingServerLosesNothing) {
  int port = 0;
  int l = listen_loopback(port);
  std::string flood;
  // Counting numbers make a lost or swapped stretch change the text. The loop stops at 2 MiB or
  // just above.
  for (int i = 0; flood.size() < (2u << 20); ++i) flood += std::to_string(i) + ' ';
  std::thread server([&] {
    int c = accept(l, nullptr, nullptr);
    // The handshake is 24 bytes here, with no secret file and the default terminal. It is read in
    // full because closing a socket with unread input can reset the connection and cut off the
    // flood.
    read_exactly(c, 1 + 4 + 4 + 15);
    send_all(c, std::string(1, '\0') + flood);
    close(c);
  });
  std::string seen;
  // The caller has to read during the run: 2 MiB don't fit in the socket's buffer, and a full one
  // would hold up the run.
  std::thread caller([&] { seen = read_all(caller_[1]); });
  o_.host_port = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(run(), 0);
  // The reader thread ends only at end of stream, so this has to come before its join.
  shutdown(caller_[0], SHUT_WR);
  caller.join();
  server.join();
  close(l);
  EXPECT_EQ(seen.size(), flood.size());
  // Compared as a truth value, so a failure doesn't print two megabytes; the sizes above show how
  // much is missing.
  EXPECT_TRUE(seen == flood);
}

TEST_F(DoorlinkRun, ClosedPortSilentServerAndBadDropFileAreOneLineEach) {
  int port = 0;
  int l = listen_loopback(port);
  close(l);  // nobody listens there now
  o_.host_port = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(caller_saw(), "\r\nThe door server at 127.0.0.1:" + std::to_string(port) + " refused the call.\r\n");

  // Listening, but never a word after the handshake.
  SetUp();
  o_.host_port.clear();
  // Nothing calls accept, yet the system completes the connection from the listen queue. The call
  // therefore connects and then hears nothing, which is a different case from the refused one
  // above.
  l = listen_loopback(port);
  o_.host_port = "127.0.0.1:" + std::to_string(port);
  o_.answer_ms = 300;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(caller_saw(), "\r\nThe door server at 127.0.0.1:" + std::to_string(port) + " did not answer.\r\n");
  close(l);

  // The last caller's stream was shut down by caller_saw, so this run needs a new pair.
  SetUp();
  o_.host_port = "127.0.0.1:1";
  // The file exists and can be read, so what is refused is its name.
  write_file(dir_ / "NOPE.SYS", lines({"Ann"}));
  o_.drop_file = (dir_ / "NOPE.SYS").string();
  EXPECT_EQ(run(), 1);
  EXPECT_NE(caller_saw().find("is not the name of a drop file"), std::string::npos);
}

}  // namespace
