// The command line read left to right, and what start-up prints for it.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "host/core/startup.h"
#include "host/data/config.h"
#include "host/data/host_state.h"
#include "host/term/local_screen.h"
#include "tests/host/support/spine_fixture.h"

namespace {

using host::SwitchOutcome;
using spine_test::SpineTest;

// An argument vector with writable strings, as a program gets it.
struct Args {
  // The store is filled completely before any pointer is taken, because a push_back that moves the
  // strings would leave earlier pointers dangling. For the same reason store must not grow or be
  // copied apart from ptrs afterwards.
  explicit Args(std::initializer_list<std::string> list) : store{"corvane"} {
    for (const std::string& s : list) store.push_back(s);
    for (std::string& s : store) ptrs.push_back(s.data());
    // The closing null sits at argv[argc], as the C standard has it for main. argc() counts store,
    // not ptrs, so the null is not counted.
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(store.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
};

class Switches : public SpineTest {};

TEST_F(Switches, NumberForms) {
  struct Case {
    std::string arg;
    int16_t comport;
    uint32_t baud;
    int16_t node;
  };
  // Numbers wrap instead of saturating, and the width of the variable decides the result.
  // 99999999999 modulo 2^32 is 1215752191 (0x4876E7FF), which baud keeps whole, while comport
  // keeps the low 16 bits, 0xE7FF, or -6145. In the same way 65537 becomes 1 and 70000 becomes
  // 70000 - 65536 = 4464. Blanks before the digits are skipped and reading stops at the first
  // non-digit, so "/C  12x" is 12. A bare "/N" gives 0 although the node is otherwise 1, and a
  // bare "/C" ends at -1 where "/C " gives 0.
  const Case cases[] = {
      {"/C", -1, 0, 1},
      {"/C3", 3, 0, 1},
      {"/c3", 3, 0, 1},
      {"-C4", 4, 0, 1},
      {"/C+7", 7, 0, 1},
      {"/C  12x", 12, 0, 1},
      {"/C-1", -1, 0, 1},
      {"/C ", 0, 0, 1},
      {"/Cx", 0, 0, 1},
      {"/C65537", 1, 0, 1},
      {"/C99999999999", static_cast<int16_t>(0xE7FF), 0, 1},
      {"/B", -1, 0, 1},
      {"/B2400", -1, 2400, 1},
      {"/b+7", -1, 7, 1},
      {"/B  12x", -1, 12, 1},
      {"/B-1", -1, 4294967295u, 1},
      {"/B99999999999", -1, 1215752191u, 1},
      {"/B4294967296", -1, 0, 1},
      {"/N", -1, 0, 0},
      {"/N5", -1, 0, 5},
      {"-n-3", -1, 0, -3},
      {"/N70000", -1, 0, 4464},
      {"/N\t 9", -1, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // The switches write to globals, so without the reset a row would see the port, speed or node
    // of the row before it.
    host::reset_host_state();
    Args a{c.arg};
    host::SwitchResult r = host::read_switches(a.argc(), a.argv());
    EXPECT_EQ(r.outcome, SwitchOutcome::Run);
    EXPECT_EQ(host::comport, c.comport);
    EXPECT_EQ(host::baud, c.baud);
    EXPECT_EQ(host::node, c.node);
  }
}

TEST_F(Switches, OutcomesAndOrder) {
  // The array behind an initializer_list member lives as long as the cases array it was written
  // in. A Case copied out of there would not keep it alive, which is why the loop takes a
  // reference.
  struct Case {
    std::initializer_list<std::string> args;
    SwitchOutcome outcome;
    // An index into argv, where 0 is the program name, so the first switch is 1. It is compared
    // for BadArgument alone; the 0 in the other rows is not checked.
    int bad;
    int16_t comport;
  };
  // The comport column shows how far reading got, since the first argument that settles the
  // outcome stops it. "/E" before "/C9" leaves -1, while "/C9" before "/e" leaves 9. An unknown
  // letter after a slash or dash is passed over, but a word without either, or an empty argument,
  // is a BadArgument. "?" is accepted with or without a prefix, whatever follows it.
  const Case cases[] = {
      {{}, SwitchOutcome::Run, 0, -1},
      {{"/x", "-Q", "/3", "/", "-"}, SwitchOutcome::Run, 0, -1},
      {{"X"}, SwitchOutcome::BadArgument, 1, -1},
      {{"/C2", "", "/C3"}, SwitchOutcome::BadArgument, 2, 2},
      {{"?"}, SwitchOutcome::Syntax, 0, -1},
      {{"/?"}, SwitchOutcome::Syntax, 0, -1},
      {{"-?"}, SwitchOutcome::Syntax, 0, -1},
      {{"/?xyz", "X"}, SwitchOutcome::Syntax, 0, -1},
      {{"?abc"}, SwitchOutcome::Syntax, 0, -1},
      {{"/E", "/C9"}, SwitchOutcome::GameEditor, 0, -1},
      {{"/C9", "/e"}, SwitchOutcome::GameEditor, 0, 9},
      {{"/Sxyz"}, SwitchOutcome::ConfigEditor, 0, -1},
      {{"/C1", "/C2"}, SwitchOutcome::Run, 0, 2},
      {{"/C1", "bad", "/?"}, SwitchOutcome::BadArgument, 2, 1},
  };
  for (const Case& c : cases) {
    host::reset_host_state();
    Args a{c.args};
    host::SwitchResult r = host::read_switches(a.argc(), a.argv());
    EXPECT_EQ(r.outcome, c.outcome) << a.argc();
    if (c.outcome == SwitchOutcome::BadArgument) {
      EXPECT_EQ(r.bad_index, c.bad);
    }
    EXPECT_EQ(host::comport, c.comport);
  }
}

TEST_F(Switches, DesqviewIgnoresWhatFollows) {
  Args a{"/Dxyz"};
  host::read_switches(a.argc(), a.argv());
  EXPECT_TRUE(host::desqview);
}

TEST_F(Switches, PasswordKeepsCaseIsCutAt29AndLeavesTheArgumentMemory) {
  Args a{"/pMiXeD", "/C1"};
  host::read_switches(a.argc(), a.argv());
  EXPECT_STREQ(host::system_password, "MiXeD");
  // The argument is overwritten in place, so its length stays 7: two bytes of switch and five
  // zeros. The length has to be given here, as a plain literal would end at its first zero.
  EXPECT_EQ(a.store[1], std::string("/p\0\0\0\0\0", 7));  // same length, no password
  EXPECT_EQ(host::comport, 1);

  // These are 36 characters, of which 29 are kept, up to and including the capital I.
  std::string long_password = "0123456789abcdefghijABCDEFGHIJKLMNOP";
  Args b{"/P" + long_password};
  host::read_switches(b.argc(), b.argv());
  EXPECT_EQ(std::string(host::system_password), long_password.substr(0, 29));
  // Passes when the argument holds no byte other than '/', 'P' and zero, so the characters beyond
  // the 29 kept have to be overwritten too.
  EXPECT_EQ(b.store[1].find_first_not_of(std::string("/P") + '\0'), std::string::npos);
}

// Start-up run in this process up to its first end.
class StartupRun : public SpineTest {
 protected:
  // Replaces the hooks with lambdas that only count, so start-up can run inside the test process.
  // They capture nothing, which is why the counters are static members. The game editor adds 1 and
  // the configuration editor 100, so a single number tells which one ran and how often.
  void SetUp() override {
    SpineTest::SetUp();
    editor_calls = 0;
    attach_calls = 0;
    host::hooks.attach_port = [](int16_t) { ++attach_calls; };
    host::hooks.game_editor = [] { ++editor_calls; };
    host::hooks.config_editor = [] { editor_calls += 100; };
    host::hooks.run_session = [] {};
    host::hooks.run_program = [](const char*) { return 0; };
  }
  // Clearing the console first makes the result the output of this run alone. An exit value of 0
  // is expected on every path tried here, the error messages included.
  std::string run(std::initializer_list<std::string> args) {
    Args a{args};
    console.clear();
    EXPECT_EQ(host::corvane_main(a.argc(), a.argv()), 0);
    return console;
  }
  // Lets one test start the program several times. Running SetUp again also zeroes both counters,
  // so the checks after it count from nothing.
  void again() {
    host::reset_host_state();
    SetUp();
  }
  static inline int editor_calls = 0;
  static inline int attach_calls = 0;
};

// Resets the colours and erases the screen. Start-up sends this before it reports on the
// arguments, so the expected outputs below begin with it.
const std::string CLEAR = "\x1b[0m\x1b[2J";

TEST_F(StartupRun, PortAndSpeedMessages) {
  struct Case {
    std::initializer_list<std::string> args;
    std::string text;
  };
  // The port is judged before the speed: "/C9 /B0" has both wrong and only the port is named.
  // Ports 1 and 4 get as far as the speed check, while -1, 0, 5 and 9 do not. The speed is printed
  // unsigned, so "/B-1" shows as 4294967295.
  const Case cases[] = {
      {{}, "\nError: Invalid comport (-1)\n"},
      {{"/C"}, "\nError: Invalid comport (-1)\n"},
      {{"/C9"}, "\nError: Invalid comport (9)\n"},
      {{"/C0", "/B2400"}, "\nError: Invalid comport (0)\n"},
      {{"/C5", "/B2400"}, "\nError: Invalid comport (5)\n"},
      {{"/C9", "/B0"}, "\nError: Invalid comport (9)\n"},
      {{"/C1"}, "\nError: Invalide Baudrate! (0)\n"},
      {{"/C1", "/B"}, "\nError: Invalide Baudrate! (0)\n"},
      {{"/C1", "/B115200"}, "\nError: Invalide Baudrate! (115200)\n"},
      {{"/C4", "/B-1"}, "\nError: Invalide Baudrate! (4294967295)\n"},
      {{"/C4", "/B99999999999"}, "\nError: Invalide Baudrate! (1215752191)\n"},
  };
  for (const Case& c : cases) {
    again();
    EXPECT_EQ(run(c.args), CLEAR + c.text);
    // Both refusals must come before the port is touched, so neither the attach hook nor the
    // driver's init may have run.
    EXPECT_EQ(attach_calls, 0);
    EXPECT_EQ(port.inits, 0);
  }
}

TEST_F(StartupRun, SyntaxScreenAndBadArgument) {
  const std::string syntax =
      "\x1b[2JCorvane v1.7 Syntax\n\nCorvane /P<password> /B<baudrate> /C<comport> /E=Game "
      "Editor /S=Setup /N<node>\n";
  // The "/C1" before and the "X" after show that the syntax screen wins over an unfinished set-up,
  // and that the bad argument behind it is not reached.
  for (const char* arg : {"?", "/?", "-?", "/?xyz"}) {
    again();
    EXPECT_EQ(run({"/C1", arg, "X"}), CLEAR + syntax) << arg;
  }
  again();
  EXPECT_EQ(run({"X"}), CLEAR + "\nInvalid Command Line Param: X");
  EXPECT_EQ(port.deinits, 1);
  EXPECT_EQ(port.inits, 0);
  again();
  // The message repeats the argument uncut, so it must not go through a buffer of fixed size.
  std::string huge(10000, 'q');
  EXPECT_EQ(run({"/C1", huge}), CLEAR + "\nInvalid Command Line Param: " + huge);
}

TEST_F(StartupRun, HugeSwitchValuesAreHarmless) {
  std::string digits(10000, '9');
  // The expected text takes the port number from host::comport, so the test does not fix what ten
  // thousand nines come to, only that the port is refused and printed as stored.
  EXPECT_EQ(run({"/P" + std::string(10000, 'p'), "/N" + digits, "/C" + digits}),
            CLEAR + "\nError: Invalid comport (" + std::to_string(host::comport) + ")\n");
  EXPECT_EQ(std::strlen(host::system_password), 29u);
}

TEST_F(StartupRun, EditorsRunLocallyWithoutThePort) {
  // Port 9 would be refused in a normal start; the editors are chosen before that check.
  // "/Bnonsense" stands after "/E" and is not read.
  run({"/C9", "/E", "/Bnonsense"});
  EXPECT_EQ(editor_calls, 1);
  EXPECT_TRUE(host::local_mode);
  EXPECT_EQ(host::caller.graphics, 1);
  EXPECT_STREQ(host::status_user, "Game Editor");
  // The name field is 20 columns wide: 11 letters, 9 blanks, then the divider in column 21.
  EXPECT_EQ(row(0).substr(0, 21), "Game Editor         \263");
  EXPECT_EQ(port.inits, 0);
  EXPECT_EQ(attach_calls, 0);
  EXPECT_FALSE(fs::exists(dir_ / "NODE1"));
  again();
  run({"/S"});
  EXPECT_EQ(editor_calls, 100);
  EXPECT_STREQ(host::status_user, "Configuration");
}

TEST_F(StartupRun, StartsIdlesAndEndsOnF1) {
  fs::create_directory(dir_ / "NODE1");
  std::string name = std::string("Last Caller") + std::string(10, '\0');
  spine_test::write_file(dir_ / "NODE1" / "CORVANE.NAM", name);
  // F1 arrives as two bytes, a zero and then the scan code 0x3b. The length is given because the
  // string starts with the zero.
  keyboard.type(std::string("\0\x3b", 2));
  clock.set_time_of_day(9, 15, 30);
  std::string out = run({"/C2", "/b38400", "/N1", "/Psecret"});
  EXPECT_EQ(attach_calls, 1);
  EXPECT_EQ(port.inits, 1);
  EXPECT_EQ(port.deinits, 0);  // the port stays initialised at the exit
  ASSERT_EQ(port.rates.size(), 1u);
  EXPECT_EQ(port.rates[0], 38400);
  // There was no configuration file before this run, so start-up itself has created it at its full
  // 252 bytes.
  EXPECT_EQ(spine_test::read_file(dir_ / "corvane.cfg").size(), 252u);
  const std::string bar =
      "\x1b[0;0H\x1b[0;30;47mLast Caller         \263 Asc  \263    \263 Corvane 1.7 \263 Online  "
      "\263 Node 1 \263           \x1b[0m";
  // Column 70 counts from 1 in the escape sequence and is index 69 in row(0) below. The 11
  // characters of the time then end exactly in column 80.
  const std::string clock_text = "\x1b[0;70H\x1b[0;30;47m09:15:30 am\x1b[0m";
  EXPECT_EQ(out, CLEAR + bar + clock_text + "\n\n");
  EXPECT_EQ(row(0).substr(0, 12), "Last Caller ");
  EXPECT_EQ(row(0).substr(69), "09:15:30 am");
  EXPECT_STREQ(host::system_password, "secret");
}

}  // namespace
