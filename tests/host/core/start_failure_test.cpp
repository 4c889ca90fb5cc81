// A door that cannot be started is said on the host's standard error: one
// line with the node, the game's title (or the command) and the reason.
// The real spawner runs here, on the fake port.
#include "host/core/door_launch.h"
#include "platform/spawn.h"
#include "tests/host/support/session_fixture.h"

namespace {

using namespace session_test;

class StartFailure : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    host::in_session = true;
    caller_is("Ann", 0);
    platform::use_spawner(nullptr);  // the real one
  }
  // Standard error while `run` runs.
  template <typename F>
  static std::string error_of(F run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(StartFailure, ADoorWhoseCommandDoesNotExistSaysWhyWithTheNodeAndTitle) {
  host::node = 4;
  fs::create_directory("NODE4");
  setenv("COMSPEC", "/no/such/dir/cmdproc", 1);
  add_game({"Caf\x82 Wars", "CW", 1, 0, 0, 0, 0, "CAFE.BAT", 0});
  std::string err = error_of([] { host::launch_game(0); });
  EXPECT_EQ(err,
            "corvane: node 4: \"Caf\u00e9 Wars\" (/no/such/dir/cmdproc /C CAFE.BAT 4) did not start: "
            "No such file or directory\n");
  EXPECT_NE(port.sent.find("Error starting door."), std::string::npos) << "the caller is told as before";
}

// Without a title the command names the program (the sysop's shell and
// MAINT.BAT come this way), on the console in local mode too. A line that
// is refused before anything is started says why as well.
TEST_F(StartFailure, ARunWithoutATitleNamesItsCommandAndARefusedLineSaysWhy) {
  struct Case {
    bool local;
    std::string line;
    std::string err;
  };
  const std::string long_line(160, 'x');
  const Case cases[] = {
      {false, "no-such-door-anywhere 1",
       "corvane: node 1: no-such-door-anywhere 1 did not start: No such file or directory\n"},
      {true, "./NO-SUCH.BAT", "corvane: node 1: ./NO-SUCH.BAT did not start: No such file or directory\n"},
      {false, long_line,
       "corvane: node 1: " + long_line +
           " did not start: the command line is longer than 159 characters or has more than 29 words\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    host::local_mode = c.local;
    host::in_session = !c.local;  // the maintenance runs with no caller
    int result = 0;
    std::string err = error_of([&] { result = host::run_program(c.line.c_str()); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, c.err);
  }
}

// A program that started says nothing here, whatever it ends with, and
// neither does a stand-in that gives no reason.
TEST_F(StartFailure, ProgramsThatStartedAndSilentStandInsSayNothing) {
  std::string err = error_of([] { EXPECT_EQ(host::run_program("/bin/sh -c exit"), 0); });
  EXPECT_EQ(err, "");
  platform::use_spawner(&spawner);
  spawner.status = -1;
  err = error_of([] { EXPECT_EQ(host::run_program("DOOR.BAT"), -1); });
  EXPECT_EQ(err, "");
}

}  // namespace
