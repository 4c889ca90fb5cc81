// Callers by rlogin on the running bbskernel, from raw sockets: the whole
// visit byte for byte, the refusals, the deadline, the line and address
// limits, and who the users are.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>

#include <ctime>
#include <set>

#include "bbs/day_number.h"
#include "bbs/shared_tables.h"
#include "kernel/filters/charset.h"
#include "tests/kernel/line_tasks.h"
#include "tests/kernel/running_kernel.h"

namespace {

using kernel_test::read_to_end;
using kernel_test::read_until;
using kernel_test::RunningKernel;
using kernel_test::send_text;

// Made with an explicit length, since a string built from a plain literal would end at the zero
// and be empty.
const std::string Z(1, '\0');

// A zero byte, then three fields that each end in one: handshake("x", "Ann", "ansi") is 12 bytes.
// The first field is where a peer's secret travels, the second is the caller's name, the third the
// terminal with an optional speed.
std::string handshake(const std::string& client_user, const std::string& name, const std::string& terminal) {
  return Z + client_user + Z + name + Z + terminal + Z;
}

// Starts the kernel with an rlogin listener; returns its port (0 on failure).
int start_rlogin(RunningKernel& k, std::vector<std::string> args) {
  // Port 0 lets the system choose a free port, so tests do not collide; the number is then read
  // from the kernel's log. Callers must check for the 0 that stands for failure.
  args.insert(args.end(), {"--rlogin", "127.0.0.1:0"});
  if (!k.start(args) || !k.wait_log("rlogin listening on 127.0.0.1:")) return 0;
  size_t at = k.log.find("rlogin listening on 127.0.0.1:") + std::strlen("rlogin listening on 127.0.0.1:");
  // atoi stops at the first character that is no digit, so the log text after the port does no
  // harm.
  return std::atoi(k.log.c_str() + at);
}

// A connection to the port from a loopback address of our choosing.
int connect_from(const char* source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One whole visit that ends by itself: what the kernel sent until it closed.
std::string visit(int port, const std::string& sent, int timeout_ms = 10000) {
  int fd = kernel_test::connect_loopback(port);
  if (fd < 0) return "(no connection)";
  send_text(fd, sent);
  std::string got;
  if (!read_to_end(fd, got, timeout_ms)) got += "(not closed)";
  close(fd);
  return got;
}

// The door task: the caller-sample line task, whatever the arguments.
void add_door_task(RunningKernel& k) {
  kernel_test::write_file(
      k.programs + "/tarnwick",
      "#!/bin/sh\nexec \"" + kernel_test::this_program() + "\" --task caller-sample \"" + k.path("seen") + "\"\n",
      true);
}

uint16_t today() {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  return bbs::encode_day_number(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

TEST(RloginDaemon, StraightToTheDoorsAndBackToTheOtherBbs) {
  RunningKernel k;
  k.tables_file = true;
  add_door_task(k);
  int port = start_rlogin(k, {"--lines", "2", "--rlogin-peer", "near=127.0.0.1,secret=hunter2,minutes=25"});
  ASSERT_GT(port, 0) << k.log;
  int fd = kernel_test::connect_loopback(port);
  // The handshake, and in the same write a window-size report, a raw 0xFF
  // (no telnet here), a CR LF and the key that ends the task.
  send_text(fd, handshake("hunter2", "Ann Lee", "ansi/38400") + "\xFF\xFFss" + std::string(8, '\x01') +
                    "\xFF"
                    "A\r\n");
  std::string got;
  const std::string opening =
      Z + "\r\nWelcome, Ann Lee. You have 25 minutes left today.\r\n" + kernel_test::CP437_SAMPLE;
  ASSERT_TRUE(read_until(fd, got, opening)) << testing::PrintToString(got) << k.log;
  EXPECT_EQ(got.substr(0, opening.size()), opening);

  // What the task and the host see of the caller while the doors run.
  bbs::SharedTables t;
  ASSERT_TRUE(bbs::map_shared_tables(k.path("tables"), t));
  const bbs::UserRecord& u = t.users()[0];
  EXPECT_STREQ(u.name, "Ann Lee@near");  // the doors know her by her BBS too
  EXPECT_STREQ(u.door, "");
  EXPECT_STREQ(u.realname, "");
  EXPECT_STREQ(u.city, "");
  EXPECT_EQ(u.birthdate.get_unsigned(), today());  // unknown: AGE reads 0
  EXPECT_EQ(t.lines()[0].graphics.get(), 1);
  EXPECT_EQ(t.lines()[0].minutes_left.get(), 25);
  bbs::unmap_shared_tables(t);

  send_text(fd, "q");
  ASSERT_TRUE(read_to_end(fd, got));
  EXPECT_EQ(got, opening + "<FF><41><0D><71>\r\nGoodbye, Ann Lee. Thanks for calling!\r\n");
  EXPECT_TRUE(kernel_test::wait_file_has(k.path("seen"), "seen=<FF><41><0D><71>\n"));
  close(fd);
  ASSERT_TRUE(k.wait_log("line 0: line free")) << k.log;
  EXPECT_NE(k.log.find("line 0: rlogin: Ann Lee of peer near, terminal \"ansi/38400\" (CP437, ANSI)"),
            std::string::npos)
      << k.log;
  EXPECT_NE(k.log.find("new user Ann Lee of peer near registered (user 1)"), std::string::npos) << k.log;
  EXPECT_NE(k.log.find("Ann Lee is done with the door games"), std::string::npos) << k.log;
  // The secret is in neither the log nor the trace.
  EXPECT_EQ(k.log.find("hunter2"), std::string::npos);
  EXPECT_EQ(kernel_test::read_file(k.trace + "/line0.trace").find("hunter2"), std::string::npos);
  EXPECT_NE(kernel_test::read_file(k.trace + "/line0.trace").find("rlogin handshake: Ann Lee of peer near"),
            std::string::npos);
}

// What the doors are told of a caller: the name tagged with the peer's
// (unless the peer's callers keep their own), and a game asked for by its
// command, whose terminal is then the peer's setting.
TEST(RloginDaemon, DoorNameAndGameAskedForByName) {
  const struct {
    const char* peer;
    const char* name;
    std::string terminal;
    const char* door_name;
    const char* door;
    int graphics;
  } cases[] = {
      {"near=127.0.0.1", "Ann", "xtrn=G/38400", "Ann@near", "G", 1},
      {"near=127.0.0.1,terminal=dumb", "Ann", "XTRN=lord", "Ann@near", "lord", 0},
      {"near=127.0.0.1", "Ann", "xtrn=", "Ann@near", "", 1},
      {"near=127.0.0.1", "Ann", "xtrn=" + std::string(59, 'G'), "Ann@near", "", 1},  // 64 bytes: no command
      {"near=127.0.0.1,names=own", "Ann", "vt100/9600", "Ann", "", 1},
      {"near=127.0.0.1", "Bartholomew Longname-Smithers", "dumb", "Bartholomew Longname-~9197@near", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + c.terminal);
    RunningKernel k;
    k.tables_file = true;
    add_door_task(k);
    int port = start_rlogin(k, {"--lines", "1", "--rlogin-peer", c.peer});
    ASSERT_GT(port, 0) << k.log;
    int fd = kernel_test::connect_loopback(port);
    send_text(fd, handshake("sysop", c.name, c.terminal));
    ASSERT_TRUE(k.wait_log("logged in (user 1)")) << k.log;
    bbs::SharedTables t;
    ASSERT_TRUE(bbs::map_shared_tables(k.path("tables"), t));
    EXPECT_STREQ(t.users()[0].name, c.door_name);
    EXPECT_STREQ(t.users()[0].door, c.door);
    EXPECT_EQ(t.lines()[0].graphics.get(), c.graphics);
    bbs::unmap_shared_tables(t);
    close(fd);
  }
}

TEST(RloginDaemon, TerminalOfAUtf8CallerTranslatesBothWays) {
  RunningKernel k;
  add_door_task(k);
  int port = start_rlogin(k, {"--lines", "1", "--charset", "ask", "--rlogin-peer", "near=127.0.0.1"});
  ASSERT_GT(port, 0) << k.log;
  int fd = kernel_test::connect_loopback(port);
  send_text(fd, handshake("sysop", "Ann", "xterm-256color/9600"));
  kernel::Utf8Encoder e;
  e.home_after_clear = true;
  std::string sample;
  kernel::encode_utf8(e, reinterpret_cast<const uint8_t*>(kernel_test::CP437_SAMPLE),
                      std::strlen(kernel_test::CP437_SAMPLE), sample);
  std::string got;
  ASSERT_TRUE(read_until(fd, got, sample)) << testing::PrintToString(got);
  // é is CP437 82h; Backspace (DEL) and Delete (ESC [ 3 ~) arrive as a PC
  // terminal sends them, as for a telnet caller.
  send_text(fd, "\xC3\xA9\x7F\x1B[3~q");
  ASSERT_TRUE(read_to_end(fd, got));
  EXPECT_NE(got.find(sample + "<82><08><7F><71>\r\nGoodbye, Ann."), std::string::npos) << testing::PrintToString(got);
  EXPECT_TRUE(k.wait_log("terminal \"xterm-256color/9600\" (UTF-8, ANSI)")) << k.log;
  close(fd);
}

TEST(RloginDaemon, BadHandshakesSecretsAndNamesAreRefusedInOneLine) {
  RunningKernel k;
  int port = start_rlogin(k, {"--lines", "2", "--rlogin-peer", "near=127.0.0.1,secret=good"});
  ASSERT_GT(port, 0) << k.log;
  // A handshake that can be read gets the zero byte before its refusal, even when the secret or
  // the name is wrong. One that cannot be read gets a byte 01 in its place.
  const std::string refused = Z + "\r\nThe door server refused the call: ";
  const std::string no_handshake = "\x01The door server refused the call: that was no rlogin handshake.\r\n";
  struct Case {
    std::string sent, got, logged;
  } cases[] = {
      {handshake("bad", "Ann", "ansi"), refused + "wrong secret.\r\n",
       "rlogin: wrong secret for peer near from 127.0.0.1 (1 failure counted for that address)"},
      {handshake("good", "Ann\x1B[2J", "ansi"),
       refused + "the name holds control characters or characters other than plain ASCII.\r\n",
       "rlogin: peer near sent a name that holds control characters or characters other than plain ASCII: "
       "\"Ann\\x1B[2J\""},
      {handshake("good", std::string(32, 'n'), "ansi"), refused + "the name is too long.\r\n", "is too long"},
      {handshake("good", " ", "ansi"), refused + "the name is empty.\r\n", "is empty"},
      {"GET / HTTP/1.0\r\n\r\n", no_handshake, "refused: it does not begin with a zero byte"},
      {Z + std::string(200, 'x'), no_handshake, "refused: the client user is too long"},
      {Z + "good" + Z + std::string(200, '\xFE'), no_handshake, "refused: the server user is too long"},
  };
  for (const Case& c : cases) {
    // The wait looks only at the log from here on, so a line written for an earlier case cannot
    // satisfy this one.
    size_t from = k.log.size();
    EXPECT_EQ(visit(port, c.sent), c.got) << testing::PrintToString(c.sent);
    EXPECT_TRUE(k.wait_log(c.logged, 5000, from)) << c.logged << "\n" << k.log;
  }
  // Cut off half-way: closed, and logged as such.
  int fd = kernel_test::connect_loopback(port);
  send_text(fd, Z + "good" + Z + "An");
  // Ends only the sending side: the kernel sees the end of the input, while the test can still
  // read whatever answer comes.
  shutdown(fd, SHUT_WR);
  std::string got;
  EXPECT_TRUE(read_to_end(fd, got));
  EXPECT_EQ(got, "");
  close(fd);
  EXPECT_TRUE(k.wait_log("ended: the rlogin handshake was cut off")) << k.log;
  EXPECT_EQ(k.log.find("good"), std::string::npos);  // never the secret

  // Wrong secrets are failed logins of the address: six in all, and its
  // next caller is turned away at the connect.
  for (int i = 2; i <= 6; ++i) visit(port, handshake("guess" + std::to_string(i), "Ann", "ansi"));
  ASSERT_TRUE(k.wait_log("(6 failures counted for that address)")) << k.log;
  // The right secret no longer helps, because the address is judged before the handshake is looked
  // at.
  EXPECT_EQ(visit(port, handshake("good", "Ann", "ansi")),
            Z + "\r\nToo many failed logins from your address. Please call again later.\r\n");
  EXPECT_TRUE(k.wait_log("rlogin caller from 127.0.0.1:")) << k.log;
}

TEST(RloginDaemon, OnlyTheAllowedAddressesAreTaken) {
  RunningKernel k;
  int port = start_rlogin(k, {"--lines", "2", "--rlogin-peer", "far=127.0.0.2"});
  ASSERT_GT(port, 0) << k.log;
  // An address given without a prefix length stands for that single host, /32.
  EXPECT_TRUE(k.wait_log("kernel: rlogin peer far=127.0.0.2/32")) << k.log;
  EXPECT_EQ(visit(port, handshake("x", "Ann", "ansi")),
            Z + "\r\nThis door server takes no rlogin calls from your address.\r\n");
  EXPECT_TRUE(k.wait_log("turned away: not an allowed peer")) << k.log;
  // A caller from an address that is not allowed is turned away before it takes a line.
  EXPECT_EQ(k.log.find("line 0: rlogin caller connected"), std::string::npos) << k.log;

  // The same handshake from the allowed address gets through, which shows that the address alone
  // made the difference.
  int fd = connect_from("127.0.0.2", port);
  ASSERT_GE(fd, 0);
  send_text(fd, handshake("x", "Ann", "ansi"));
  std::string got;
  EXPECT_TRUE(read_to_end(fd, got));  // no door task here: not available, and closed
  EXPECT_EQ(got, Z + "\r\nWelcome, Ann. You have 60 minutes left today.\r\n"
                     "\r\nThe door games are not available right now.\r\n");
  close(fd);
}

TEST(RloginDaemon, PeerThatSendsNoHandshakeIsClosedAtItsDeadline) {
  RunningKernel k;
  int port = start_rlogin(k, {"--lines", "2", "--rlogin-peer", "near=127.0.0.1", "--rlogin-seconds", "1"});
  ASSERT_GT(port, 0) << k.log;
  int silent = kernel_test::connect_loopback(port);
  int unended = kernel_test::connect_loopback(port);
  // Every field is there except the zero that ends the terminal, so the handshake is still
  // incomplete and runs into the deadline like the silent connection. Neither gets a byte in
  // answer.
  send_text(unended, Z + "a" + Z + "b" + Z + "ansi");  // no last zero byte
  for (int fd : {silent, unended}) {
    std::string got;
    EXPECT_TRUE(read_to_end(fd, got, 10000));
    EXPECT_EQ(got, "");
    close(fd);
  }
  EXPECT_TRUE(k.wait_log("no rlogin handshake from 127.0.0.1:")) << k.log;
  EXPECT_TRUE(k.wait_log("ended: no rlogin handshake")) << k.log;
}

TEST(RloginDaemon, AHundredAtOnceGetTheFreeLinesAndTheRestAreTold) {
  RunningKernel k;
  int port = start_rlogin(k, {"--lines", "4", "--per-address", "0", "--rlogin-peer", "near=127.0.0.1"});
  ASSERT_GT(port, 0) << k.log;
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) fds.push_back(kernel_test::connect_loopback(port));
  // The first four take the lines and wait for nothing but their
  // handshake; the other 96 are told at once, before any handshake.
  for (size_t i = 4; i < fds.size(); ++i) {
    ASSERT_GE(fds[i], 0);
    std::string got;
    EXPECT_TRUE(read_to_end(fds[i], got)) << i;
    EXPECT_EQ(got, Z + "\r\nThe BBS is full. Please call again later.\r\n") << i;
    close(fds[i]);
  }
  int served = 0;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_GE(fds[i], 0);
    send_text(fds[i], handshake("x", "Caller", "ansi"));
    std::string got;
    EXPECT_TRUE(read_to_end(fds[i], got));
    if (got.find("The door games are not available right now.") != std::string::npos)
      ++served;
    else
      ADD_FAILURE() << testing::PrintToString(got);
    close(fds[i]);
  }
  EXPECT_EQ(served, 4);
  // The log has the first few refusals and a count of the rest.
  EXPECT_TRUE(k.wait_log("turned away: every caller line is busy")) << k.log;
  EXPECT_TRUE(k.wait_log("kernel: 91 more turned-away calls from 127.0.0.1 left out of the log", 15000)) << k.log;
}

// Before its handshake an rlogin call is held to the callers= of the
// peers at its address, counted together with the telnet calls from there.
TEST(RloginDaemon, CallsFromOneAddressCountTogetherWithTelnet) {
  RunningKernel k;
  int port = start_rlogin(k, {"--lines", "4", "--per-address", "1", "--rlogin-peer", "near=127.0.0.1,callers=2"});
  ASSERT_GT(port, 0) << k.log;
  int telnet = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(read_until(telnet, got, "Name: "));
  int first = kernel_test::connect_loopback(port);
  ASSERT_TRUE(k.wait_log("line 1: rlogin caller connected from 127.0.0.1:")) << k.log;
  EXPECT_EQ(visit(port, ""), Z + "\r\nToo many calls from your address at once. Please call again later.\r\n");
  EXPECT_TRUE(k.wait_log("rlogin caller from 127.0.0.1:")) << k.log;
  close(first);
  close(telnet);
}

// A peer BBS is held to its own callers=, not to --per-address: peer a
// has four callers in the doors at once from one address, where telnet
// callers from there get one line; its fifth is turned away after its
// handshake, and peer b at the same address still gets in.
TEST(RloginDaemon, APeerHasItsOwnLimitOfCallersAtOnce) {
  RunningKernel k;
  add_door_task(k);
  int port = start_rlogin(k, {"--lines", "8", "--per-address", "1", "--rlogin-peer", "a=127.0.0.1,secret=sa,callers=4",
                              "--rlogin-peer", "b=127.0.0.1,secret=sb"});
  ASSERT_GT(port, 0) << k.log;
  std::vector<int> in_doors;
  for (int i = 0; i < 4; ++i) {
    int fd = kernel_test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    send_text(fd, handshake("sa", "Ann" + std::to_string(i), "ansi"));
    std::string got;
    ASSERT_TRUE(read_until(fd, got, kernel_test::CP437_SAMPLE)) << i << testing::PrintToString(got) << k.log;
    in_doors.push_back(fd);
  }
  EXPECT_EQ(visit(port, handshake("sa", "Ann9", "ansi")),
            Z + "\r\nThe door server refused the call: too many callers from your BBS at once.\r\n");
  EXPECT_TRUE(k.wait_log("rlogin: peer a has 4 callers on already (callers=4)")) << k.log;
  int b = kernel_test::connect_loopback(port);
  send_text(b, handshake("sb", "Bo", "ansi"));
  std::string got;
  EXPECT_TRUE(read_until(b, got, kernel_test::CP437_SAMPLE)) << testing::PrintToString(got) << k.log;
  close(b);
  for (int fd : in_doors) close(fd);
}

TEST(RloginDaemon, EachPeerHasItsOwnUsersAndMinutes) {
  RunningKernel k;
  // Both peers share one address, so only the secret tells them apart. Peer a's own 5 minutes take
  // the place of the general 40, which peer b gets for lack of its own.
  int port = start_rlogin(k, {"--lines", "2", "--minutes", "40", "--rlogin-peer", "a=127.0.0.1,secret=sa,minutes=5",
                              "--rlogin-peer", "b=127.0.0.1,secret=sb"});
  ASSERT_GT(port, 0) << k.log;
  const std::string not_available = "\r\nThe door games are not available right now.\r\n";
  EXPECT_EQ(visit(port, handshake("sa", "Ann", "ansi")),
            Z + "\r\nWelcome, Ann. You have 5 minutes left today.\r\n" + not_available);
  EXPECT_TRUE(k.wait_log("new user Ann of peer a registered (user 1)")) << k.log;
  // The same name in other letters, but from another peer: a new user, not a second visit of user
  // 1.
  EXPECT_EQ(visit(port, handshake("sb", "ann", "ansi")),
            Z + "\r\nWelcome, ann. You have 40 minutes left today.\r\n" + not_available);
  EXPECT_TRUE(k.wait_log("new user ann of peer b registered (user 2)")) << k.log;
  size_t from = k.log.size();
  // Within one peer the name is matched without regard to case: "ANN" is user 1, and the log shows
  // the stored spelling "Ann".
  visit(port, handshake("sa", "ANN", "ansi"));
  EXPECT_TRUE(k.wait_log("Ann of peer a logged in (user 1)", 5000, from)) << k.log;
  EXPECT_EQ(k.log.find("registered (user 3)"), std::string::npos) << k.log;

  // Peer a's Ann has used her five minutes today; peer b's has not.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(k.users.c_str(), &db), SQLITE_OK);
  // The tag column holds the peer's name, so only peer a's row is changed and peer b's user keeps
  // all 40 minutes.
  std::string sql = "UPDATE users SET minutes_used = 5, minutes_day = " + std::to_string(today()) + " WHERE tag = 'a'";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(visit(port, handshake("sa", "Ann", "ansi")),
            Z + "\r\nYou have used your time for today. Please call again tomorrow.\r\n");
  // The greeting uses the spelling from the first visit, "ann", even though "Ann" is sent this
  // time.
  EXPECT_EQ(visit(port, handshake("sb", "Ann", "ansi")),
            Z + "\r\nWelcome, ann. You have 40 minutes left today.\r\n" + not_available);
}

}  // namespace
