// Character sets on the running bbskernel's caller lines: the terminal type
// asked of the client, the question for the other callers, a door task's
// CP437 bytes as a UTF-8 caller and a CP437 caller receive them, what each
// types, and the user's stored choice.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/kernel/line_tasks.h"
#include "tests/kernel/running_kernel.h"

namespace {

using kernel_test::read_until;
using kernel_test::register_caller;
using kernel_test::RunningKernel;
using kernel_test::send_text;

const std::string DO_TTYPE = "\xFF\xFD\x18";
const std::string WILL_TTYPE = "\xFF\xFB\x18";
const std::string WONT_TTYPE = "\xFF\xFC\x18";
const std::string TTYPE_SEND = std::string("\xFF\xFA\x18\x01\xFF\xF0", 6);

const std::string QUESTION =
    "\r\nWhich of these is a box on your screen?\r\n\r\n"
    "  1)  \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90   UTF-8\r\n"
    "      \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98\r\n\r\n"
    "  2)  \xDA\xC4\xC4\xBF   CP437\r\n"
    "      \xC0\xC4\xC4\xD9\r\n\r\n"
    "Type 1 or 2: ";

enum class Client { tells_type, refuses, silent };

// Connects and answers the kernel's DO TTYPE as the client would.
int call(const RunningKernel& k, Client how, const std::string& type, std::string& got) {
  int fd = kernel_test::connect_loopback(k.telnet_port);
  if (fd < 0 || !read_until(fd, got, DO_TTYPE)) return fd;
  if (how == Client::refuses) send_text(fd, WONT_TTYPE);
  if (how != Client::tells_type) return fd;
  send_text(fd, WILL_TTYPE);
  if (!read_until(fd, got, TTYPE_SEND)) return fd;
  send_text(fd, std::string("\xFF\xFA\x18\x00", 4) + type + "\xFF\xF0");
  return fd;
}

bool log_in(int fd, const std::string& name, std::string& got) {
  if (!read_until(fd, got, "Name: ")) return false;
  send_text(fd, name + "\r");
  if (!read_until(fd, got, "Password: ")) return false;
  send_text(fd, "pa55word\r");
  return read_until(fd, got, "Command? ");
}

TEST(CallerCharset, Cp437TerminalIsAskedNothingMore) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "1", "--charset", "ask"}));
  std::string got;
  int fd = call(k, Client::tells_type, "SyncTERM", got);
  ASSERT_TRUE(read_until(fd, got, "Name: ")) << got;
  EXPECT_EQ(got.find("Which of these"), std::string::npos) << got;
  EXPECT_TRUE(k.wait_log("line 0: terminal type SyncTERM")) << k.log;
  close(fd);
}

TEST(CallerCharset, OtherCallersAreAskedOnceBeforeTheName) {
  struct Case {
    const char* mode;
    Client how;
    const char* type;
    const char* note;  // in the trace
    bool asked;
    const char* charset;  // at the menu
  };
  const Case cases[] = {
      {"ask", Client::tells_type, "xterm-256color", "terminal type: xterm-256color", true, "UTF-8"},
      {"ask", Client::refuses, "", "terminal type: refused", true, "UTF-8"},
      {"ask", Client::silent, "", "terminal type: no answer", true, "UTF-8"},
      {"utf-8", Client::silent, "", "terminal type: no answer", false, "UTF-8"},
      {"utf-8", Client::tells_type, "ANSI", "terminal type: ANSI", false, "CP437"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.note);
    RunningKernel k;
    ASSERT_TRUE(k.start({"--lines", "1", "--charset", c.mode}));
    std::string got;
    int fd = call(k, c.how, c.type, got);
    if (c.asked) {
      ASSERT_TRUE(read_until(fd, got, "Type 1 or 2: ")) << got;
      EXPECT_NE(got.find("\r\nWelcome to the BBS, line 0.\r\n\r\n"), std::string::npos) << got;
      EXPECT_TRUE(got.ends_with(QUESTION)) << got;
      got.clear();
      send_text(fd, "x\r1");  // only 1 or 2 answers
      ASSERT_TRUE(read_until(fd, got, "Name: ")) << got;
      EXPECT_EQ(got, "1\r\nName: ");
    }
    ASSERT_TRUE(register_caller(fd, "new", got)) << got;
    EXPECT_NE(got.find(std::string("C) Character set (now ") + c.charset + ")"), std::string::npos) << got;
    EXPECT_NE(kernel_test::read_file(k.trace + "/line0.trace").find(c.note), std::string::npos);
    close(fd);
  }
}

TEST(CallerCharset, DoorBytesReachEachCallerInItsCharacterSet) {
  RunningKernel k;
  std::string out = k.path("seen.txt");
  k.add_role_program("tarnwick", "caller-sample " + out);
  ASSERT_TRUE(k.start({"--lines", "2", "--charset", "ask"}));
  std::string got_utf8, got_cp437;
  int utf8 = call(k, Client::tells_type, "xterm", got_utf8);
  ASSERT_TRUE(read_until(utf8, got_utf8, "Type 1 or 2: ")) << got_utf8;
  send_text(utf8, "1");
  ASSERT_TRUE(register_caller(utf8, "ute", got_utf8)) << got_utf8;
  int cp437 = call(k, Client::tells_type, "syncterm", got_cp437);
  ASSERT_TRUE(register_caller(cp437, "pc", got_cp437)) << got_cp437;

  got_utf8.clear();
  got_cp437.clear();
  send_text(utf8, "d");
  send_text(cp437, "d");
  ASSERT_TRUE(read_until(utf8, got_utf8, "|end")) << got_utf8 << k.log;
  ASSERT_TRUE(read_until(cp437, got_cp437, "|end")) << got_cp437 << k.log;
  EXPECT_EQ(got_utf8, "d\r\n\x1B[2J\x1B[H╔═╗ ■ ☺ café \x1B[1;33m█\x1B[0m ⌂\a|end");
  EXPECT_EQ(got_cp437, std::string("d\r\n") + kernel_test::CP437_SAMPLE);

  // What each types reaches the door in CP437: a character cut between two
  // writes comes whole, one CP437 lacks and bad UTF-8 become "?".
  send_text(utf8, "é☺β€\xE2\x96");
  send_text(utf8, "\xA0\xC0q");
  send_text(cp437, "\xC3\xA9q");
  ASSERT_TRUE(read_until(utf8, got_utf8, "Command? ")) << got_utf8;
  ASSERT_TRUE(read_until(cp437, got_cp437, "Command? ")) << got_cp437;
  std::string seen = kernel_test::read_file(out);
  EXPECT_NE(seen.find("seen=<82><01><E1><3F><FE><3F><71>\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("seen=<C3><A9><71>\n"), std::string::npos) << seen;
  close(utf8);
  close(cp437);
}

TEST(CallerCharset, UsersKeepTheirChoiceAndChangeItFromTheMenu) {
  RunningKernel k;
  ASSERT_TRUE(k.start({"--lines", "1", "--charset", "ask"}));
  std::string got;
  int fd = call(k, Client::refuses, "", got);
  ASSERT_TRUE(read_until(fd, got, "Type 1 or 2: "));
  send_text(fd, "1");
  ASSERT_TRUE(register_caller(fd, "Mo", got)) << got;
  send_text(fd, "G");
  kernel_test::read_to_end(fd, got);
  close(fd);
  ASSERT_TRUE(k.wait_log("line 0: line free"));

  // Called again from a PC terminal: CP437 until the login, then the
  // stored UTF-8, until the user changes it.
  got.clear();
  fd = call(k, Client::refuses, "", got);
  ASSERT_TRUE(read_until(fd, got, "Type 1 or 2: "));
  send_text(fd, "2");
  ASSERT_TRUE(log_in(fd, "Mo", got)) << got;
  EXPECT_NE(got.find("C) Character set (now UTF-8)"), std::string::npos) << got;
  k.sysop("list");
  EXPECT_TRUE(k.wait_log(" (UTF-8), Mo at the menu; no task")) << k.log;
  got.clear();
  send_text(fd, "c");
  ASSERT_TRUE(read_until(fd, got, "Type 1 or 2: ")) << got;
  EXPECT_EQ(got, "c\r\n" + QUESTION);  // drawn as it is on a UTF-8 line too
  got.clear();
  send_text(fd, "2");
  ASSERT_TRUE(read_until(fd, got, "Command? ")) << got;
  EXPECT_TRUE(got.starts_with("2\r\nCharacter set: CP437.\r\n")) << got;
  EXPECT_NE(got.find("C) Character set (now CP437)"), std::string::npos) << got;
  EXPECT_TRUE(k.wait_log("line 0: Mo chose CP437")) << k.log;
  send_text(fd, "G");
  kernel_test::read_to_end(fd, got);
  close(fd);
  ASSERT_TRUE(k.wait_log("line 0: line free", 10000, k.log.find("Mo chose CP437")));

  got.clear();
  fd = call(k, Client::refuses, "", got);
  ASSERT_TRUE(read_until(fd, got, "Type 1 or 2: "));
  send_text(fd, "1");
  ASSERT_TRUE(log_in(fd, "mo", got)) << got;
  EXPECT_NE(got.find("C) Character set (now CP437)"), std::string::npos) << got;
  close(fd);
}

}  // namespace

namespace {

// A UTF-8 terminal's editing keys reach the line's task as a PC terminal
// sends them; an Escape key alone still comes, once the kernel has waited
// for the rest of a key that never came. A CP437 caller's bytes pass as
// they are.
TEST(CallerCharset, AUtf8TerminalsKeysReachTheTaskAsPcKeys) {
  RunningKernel k;
  std::string out = k.path("seen.txt");
  k.add_role_program("tarnwick", "caller-sample " + out);
  ASSERT_TRUE(k.start({"--lines", "2", "--charset", "ask"}));
  std::string got_utf8, got_cp437;
  int utf8 = call(k, Client::tells_type, "xterm", got_utf8);
  ASSERT_TRUE(read_until(utf8, got_utf8, "Type 1 or 2: ")) << got_utf8;
  send_text(utf8, "1");
  ASSERT_TRUE(register_caller(utf8, "ute", got_utf8)) << got_utf8;
  int cp437 = call(k, Client::tells_type, "syncterm", got_cp437);
  ASSERT_TRUE(register_caller(cp437, "pc", got_cp437)) << got_cp437;
  send_text(utf8, "d");
  send_text(cp437, "d");
  ASSERT_TRUE(read_until(utf8, got_utf8, "|end")) << got_utf8 << k.log;
  ASSERT_TRUE(read_until(cp437, got_cp437, "|end")) << got_cp437 << k.log;

  // Each key is answered before the next is sent, so each is a read of
  // its own.
  struct Key {
    std::string typed, seen;
  } keys[] = {
      {"\x1B", "<1B>"},              // Escape: nothing more comes
      {"\x7F", "<08>"},              // Backspace
      {"\x1B[3~", "<7F>"},           // Delete
      {"\x1B[1~", "<1B><5B><48>"},   // Home
      {"\x1B[4~", "<1B><5B><4B>"},   // End
      {"\x1B[5~", "<1B><5B><56>"},   // PgUp
      {"\x1B[6~", "<1B><5B><55>"},   // PgDn
      {"\x1B[15~", "<1B><4F><74>"},  // F5
      {"\x1B[3;5~x", "<78>"},        // Ctrl-Delete: dropped whole
      {"\x1B[A", "<1B><5B><41>"},    // Up
      {"~", "<7E>"},                 // a bare tilde
  };
  for (const Key& key : keys) {
    got_utf8.clear();
    send_text(utf8, key.typed);
    ASSERT_TRUE(read_until(utf8, got_utf8, key.seen)) << testing::PrintToString(key.typed) << ": " << got_utf8;
    EXPECT_EQ(got_utf8, key.seen) << testing::PrintToString(key.typed);
  }
  got_cp437.clear();
  send_text(cp437, "\x1B[3~\x7F\b");
  ASSERT_TRUE(read_until(cp437, got_cp437, "<7F><08>")) << got_cp437;
  EXPECT_EQ(got_cp437, "<1B><5B><33><7E><7F><08>");
  send_text(utf8, "q");
  send_text(cp437, "q");
  ASSERT_TRUE(read_until(utf8, got_utf8, "Command? ")) << got_utf8;
  ASSERT_TRUE(read_until(cp437, got_cp437, "Command? ")) << got_cp437;
  close(utf8);
  close(cp437);
}

}  // namespace
