// Door launch and run_program over the fakes: the lock file, the progress
// lines, the drop file by type, the play count, the command line, the
// debug log and the hand-over of the port and the screen.
#include "host/core/door_launch.h"

#include "host/data/game_lock.h"
#include "host/data/host_state.h"
#include "host/term/port_driver.h"
#include "platform/process_info.h"
#include "tests/host/support/session_fixture.h"

namespace {

using namespace session_test;

class Launch : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    host::caller.graphics = 1;
    host::in_session = true;
    caller_is("Ann", 1);
  }
  // times_played of record i in GAMES.DAT, -1000 when it is not there.
  int saved_times_played(int i) {
    std::string dat = read_file("GAMES.DAT");
    size_t at = static_cast<size_t>(i) * 98 + 47;
    if (dat.size() < at + 2) return -1000;
    return static_cast<int16_t>(static_cast<uint8_t>(dat[at]) | (static_cast<uint8_t>(dat[at + 1]) << 8));
  }
  static std::string lock_lines() { return std::string("\r\n\r\n") + T + "Attempting game lock " + B + "\xFE " + OFF; }
};

TEST_F(Launch, LockedGameLocksWritesCountsRunsAndUnlocks) {
  add_game({"Barren Moon", "BM", 1, 1, 2, 0, 0, "BARREN.BAT", 6});
  std::snprintf(host::caller.username, sizeof host::caller.username, "Ann");
  bool dropped = false;
  std::string lock_text;
  int counted = -1;
  int window = -1;
  spawner.on_run = [&](const std::vector<std::string>&) {
    lock_text = read_file("GAME0.LOK");
    dropped = fs::exists("NODE1/DOOR.SYS");
    counted = saved_times_played(0);
    window = host::window_top;
    EXPECT_EQ(port.deinits, 1);
    return 7;
  };
  EXPECT_FALSE(host::launch_game(0));

  EXPECT_EQ(port.sent, lock_lines() + T + "Done." + "\r\n\r\n" + T + "Writing Door Sys " + B + "\xFE " + T + "done." +
                           OFF + "\r\n\r\n" + T + "Loading Barren Moon, please wait....." + "\xA7");
  EXPECT_EQ(pause_before(std::string(T) + "Done."), 250);
  EXPECT_EQ(pause_before(std::string(T) + "done."), 100);
  // The lock names its holder: this node, this process, the caller, since when.
  host::LockOwner holder;
  ASSERT_TRUE(host::parse_lock_line(lock_text, holder)) << lock_text;
  EXPECT_EQ(holder.node, 1);
  EXPECT_EQ(holder.host, platform::host_name());
  EXPECT_EQ(holder.pid, platform::current_pid());
  EXPECT_EQ(holder.caller, "Ann");
  EXPECT_EQ(holder.since, clock.now());
  EXPECT_EQ(host::owner_state(lock_text, host::this_machine()), host::OwnerState::Running);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(counted, 7);
  EXPECT_EQ(host::games[0].times_played.get(), 7);
  EXPECT_EQ(window, 0);
  EXPECT_EQ(host::window_top, 1);
  ASSERT_EQ(spawner.runs.size(), 1u);
  EXPECT_EQ(spawner.runs[0], (std::vector<std::string>{"/bin/cmdproc", "/C", "BARREN.BAT", "1"}));
  EXPECT_TRUE(spawner.joined[0]);
  EXPECT_TRUE(spawner.for_callers[0]);  // a caller gone by the start hangs it up
  EXPECT_FALSE(fs::exists("GAME0.LOK"));
  EXPECT_EQ(read_file("debug.1"),
            "Executing -> /bin/cmdproc /C BARREN.BAT 1\r\n"
            "Returning from -> /bin/cmdproc /C BARREN.BAT 1 (7)\r\n");
  EXPECT_EQ(port.inits, 1);
  EXPECT_EQ(port.rates, (std::vector<long>{38400}));
  EXPECT_EQ(requests, 1);  // the caller's information fetched afresh
}

TEST_F(Launch, LockHeldByAnotherNodeRefusesAndChangesNothing) {
  add_game({"Other", "O"});
  add_game({"Barren Moon", "BM", 1, 1, 2, 0, 0, "BARREN.BAT", 6});
  write_file("game1.lok", "");  // found whatever the case
  int64_t start = clock.monotonic_ms();
  EXPECT_FALSE(host::launch_game(1));
  EXPECT_EQ(port.sent,
            lock_lines() + T + "Failed!" + "\r\n\r\n" + T + "That game is in use by another node." + OFF + "\r\n");
  EXPECT_EQ(clock.monotonic_ms() - start, 250 + 2000);
  EXPECT_TRUE(spawner.runs.empty());
  EXPECT_TRUE(fs::exists("game1.lok"));
  EXPECT_FALSE(fs::exists("NODE1/DOOR.SYS"));
  EXPECT_FALSE(fs::exists("GAMES.DAT"));
  EXPECT_EQ(host::games[1].times_played.get(), 6);
}

TEST_F(Launch, DropFileByType) {
  struct Case {
    int type;
    const char* name;
    const char* file;
  };
  const Case cases[] = {{0, "Chain Text", "CHAIN.TXT"}, {1, "Door Info", "DORINFO1.DEF"}, {2, "Door Sys", "DOOR.SYS"},
                        {3, "Door32", "DOOR32.SYS"},    {5, "Unknown", nullptr},          {-1, "Unknown", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    fs::remove_all("NODE1");
    fs::create_directory("NODE1");
    port.take_sent();
    host::game_count = 0;
    add_game({"Free", "F", 1, 0, c.type});
    EXPECT_FALSE(host::launch_game(0));
    // No lock: the Writing line comes first.
    std::string writing = std::string("\r\n\r\n") + T + "Writing " + c.name + " " + B + "\xFE ";
    EXPECT_EQ(port.sent.substr(0, writing.size()), writing);
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator("NODE1"))
      if (e.path().filename() != "CORVANE.STA") files.push_back(e.path().filename().string());  // the node's state
    if (c.file)
      EXPECT_EQ(files, std::vector<std::string>{c.file});
    else
      EXPECT_TRUE(files.empty());
  }
  EXPECT_EQ(spawner.runs.size(), 6u);
}

// A drop file that cannot be written (here: no NODE1 directory; a link or
// a directory in its place is the same) means no game: the caller is told,
// nothing is counted or run, the lock is given back, the session goes on.
TEST_F(Launch, DropFileThatCannotBeWrittenKeepsTheDoorFromStarting) {
  fs::remove_all("NODE1");
  add_game({"Barren Moon", "BM", 1, 1, 2, 0, 0, "BARREN.BAT", 6});
  testing::internal::CaptureStderr();
  int64_t start = clock.monotonic_ms();
  EXPECT_FALSE(host::launch_game(0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(port.sent, lock_lines() + T + "Done." + "\r\n\r\n" + T + "Writing Door Sys " + B + "\xFE " + T + "Failed!" +
                           "\r\n\r\n" + T + "The door file could not be written; please tell the sysop." + OFF +
                           "\r\n");
  EXPECT_EQ(clock.monotonic_ms() - start, 250 + 100 + 2000);
  EXPECT_NE(err.find("cannot write DOOR.SYS"), std::string::npos) << err;
  EXPECT_TRUE(spawner.runs.empty());
  EXPECT_FALSE(fs::exists("NODE1"));  // never created by the host
  EXPECT_FALSE(fs::exists("GAME0.LOK"));
  EXPECT_FALSE(fs::exists("GAMES.DAT"));
  EXPECT_FALSE(fs::exists("debug.1"));
  EXPECT_EQ(host::games[0].times_played.get(), 6);
  EXPECT_EQ(requests, 0);
}

// A lock whose holder on this machine no longer runs (here: an id no
// process has, and this process's id with another start) is taken over,
// said on standard error; the game is played and the lock is gone after.
TEST_F(Launch, StaleLockOfThisMachineIsTakenOver) {
  add_game({"Barren Moon", "BM", 1, 1, 2});
  uint64_t self_start = 0;
  ASSERT_TRUE(platform::process_start(platform::current_pid(), self_start));
  for (auto [pid, start] : {std::pair<int64_t, uint64_t>{1 << 30, 5},
                            std::pair<int64_t, uint64_t>{platform::current_pid(), self_start + 1}}) {
    host::LockOwner gone;
    gone.node = 2;
    gone.host = platform::host_name();
    gone.boot = platform::boot_id();
    gone.pid = pid;
    gone.start = start;
    gone.caller = "Bob";
    write_file("GAME0.LOK", host::format_lock_line(gone));
    port.take_sent();
    spawner.runs.clear();
    std::string during;
    spawner.on_run = [&](const std::vector<std::string>&) {
      during = read_file("GAME0.LOK");
      return 0;
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host::launch_game(0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(port.sent.find(std::string(T) + "Done."), std::string::npos);
    EXPECT_EQ(spawner.runs.size(), 1u);
    host::LockOwner holder;
    ASSERT_TRUE(host::parse_lock_line(during, holder)) << during;
    EXPECT_EQ(holder.pid, platform::current_pid());
    EXPECT_NE(err.find("was held by node 2 (process " + std::to_string(pid)), std::string::npos) << err;
    EXPECT_NE(err.find("caller Bob), which no longer runs; taking it over"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists("GAME0.LOK"));
  }
}

// Locks that are not known to be stale are never taken: one of another
// machine, one whose holder runs, an empty or unreadable one.
TEST_F(Launch, LocksNotKnownStaleAreRefused) {
  add_game({"Barren Moon", "BM", 1, 1, 2});
  uint64_t self_start = 0;
  ASSERT_TRUE(platform::process_start(platform::current_pid(), self_start));
  host::LockOwner other;
  other.node = 2;
  other.host = platform::host_name() + "-other";
  other.pid = 1 << 30;
  host::LockOwner running = other;
  running.host = platform::host_name();
  running.boot = platform::boot_id();
  running.pid = platform::current_pid();
  running.start = self_start;
  for (const std::string& text :
       {host::format_lock_line(other), host::format_lock_line(running), std::string(), std::string("junk")}) {
    SCOPED_TRACE(text);
    write_file("GAME0.LOK", text);
    port.take_sent();
    EXPECT_FALSE(host::launch_game(0));
    EXPECT_NE(port.sent.find("That game is in use by another node."), std::string::npos);
    EXPECT_EQ(read_file("GAME0.LOK"), text);
  }
  EXPECT_TRUE(spawner.runs.empty());
}

TEST_F(Launch, LockThatCannotBeMadeForAnotherReasonGoesOnWithout) {
  std::snprintf(host::config.files_path, sizeof host::config.files_path, "nowhere\\");
  add_game({"Free", "F", 1, 1, 5});  // no drop file to write either
  EXPECT_FALSE(host::launch_game(0));
  // The caller is told the truth: no lock was taken.
  EXPECT_NE(port.sent.find(std::string(T) + "Not possible; the game runs unlocked."), std::string::npos);
  EXPECT_EQ(port.sent.find("Done."), std::string::npos);
  EXPECT_EQ(spawner.runs.size(), 1u);
}

// A node removes only the lock it made: a game played without a lock
// (its lock flag off) leaves a GAME<i>.LOK that another node holds.
TEST_F(Launch, AGameWithoutALockLeavesAnotherNodesLockAlone) {
  add_game({"Free", "F", 1, 0, 5});
  write_file("GAME0.LOK", "node=2\n");
  EXPECT_FALSE(host::launch_game(0));
  EXPECT_EQ(spawner.runs.size(), 1u);
  EXPECT_EQ(read_file("GAME0.LOK"), "node=2\n");
}

TEST_F(Launch, CarrierLostInTheGameSkipsTheRequestButUnlocks) {
  add_game({"Locked", "L", 1, 1, 0});
  spawner.on_run = [&](const std::vector<std::string>&) {
    port.carrier_on = false;
    return 0;
  };
  EXPECT_TRUE(host::launch_game(0));
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(fs::exists("GAME0.LOK"));
}

// The line drops before the door starts (here during the lock attempt): no
// door runs for a caller who is gone, nothing is counted, the lock goes,
// and the session ends.
TEST_F(Launch, CarrierLostBeforeTheStartRunsNothing) {
  add_game({"Locked", "L", 1, 1, 2, 0, 0, "DOOR.BAT", 4});
  drop_on_byte = 0xFE;
  EXPECT_TRUE(host::launch_game(0));
  EXPECT_TRUE(spawner.runs.empty());
  EXPECT_EQ(host::games[0].times_played.get(), 4);
  EXPECT_FALSE(fs::exists("GAMES.DAT"));
  EXPECT_FALSE(fs::exists("GAME0.LOK"));
}

TEST_F(Launch, FailedStartIsReportedAfterTheCountIsSaved) {
  add_game({"Gone", "G", 1, 0, 0, 0, 0, "GONE.BAT", 31999});
  spawner.status = -1;
  EXPECT_FALSE(host::launch_game(0));
  std::string error = std::string("\r\n\r\n") + T + "Error starting door." + OFF + "\r\n";
  EXPECT_EQ(port.sent.substr(port.sent.size() - error.size()), error);
  EXPECT_EQ(saved_times_played(0), 32000);
  EXPECT_EQ(read_file("debug.1"),
            "Executing -> /bin/cmdproc /C GONE.BAT 1\r\n"
            "Returning from -> /bin/cmdproc /C GONE.BAT 1 (-1)\r\n");
}

TEST_F(Launch, UnsetComspecMeansTheCommandProcessorBesideTheProgram) {
  unsetenv("COMSPEC");
  add_game({"Free", "F", 1, 0, 0, 0, 0, "FREE.SH"});
  host::node = 3;
  fs::create_directory("NODE3");
  host::launch_game(0);
  ASSERT_EQ(spawner.runs.size(), 1u);
  fs::path processor = spawner.runs[0][0];
  EXPECT_EQ(processor.filename(), "command-processor");
  EXPECT_EQ(processor.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(spawner.runs[0][3], "3");
}

TEST(CommandWords, SplitAtEveryBlankAfterTheFirstCharacter) {
  using W = std::vector<std::string>;
  struct Case {
    std::string line;
    W words;
  };
  const Case cases[] = {
      {"C:\\COMMAND.COM /C DOOR.BAT 3", {"C:\\COMMAND.COM", "/C", "DOOR.BAT", "3"}},
      {"A  B", {"A", "", "B"}},
      {"A ", {"A", ""}},
      {" A B", {" A", "B"}},
      {"A\tB", {"A\tB"}},
      {"", {""}},
      {std::string(159, 'x'), {std::string(159, 'x')}},
      {std::string(160, 'x'), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(host::command_words(c.line.c_str()), c.words) << c.line;
  std::string words29 = "P", words30;
  for (int i = 1; i < 29; ++i) words29 += " a";
  words30 = words29 + " a";
  EXPECT_EQ(host::command_words(words29.c_str()).size(), 29u);
  EXPECT_TRUE(host::command_words(words30.c_str()).empty());
}

class RunProgram : public SessionTest {};

TEST_F(RunProgram, RefusedLinesAreFailedStartsWithBothLogLines) {
  host::caller.graphics = 0;
  std::string words30 = "P";
  for (int i = 1; i < 30; ++i) words30 += " a";
  for (const std::string& line : {std::string(160, 'x'), words30}) {
    SCOPED_TRACE(line.size());
    fs::remove("debug.1");
    port.take_sent();
    EXPECT_EQ(host::run_program(line.c_str()), -1);
    EXPECT_EQ(read_file("debug.1"), "Executing -> " + line + "\r\nReturning from -> " + line + " (-1)\r\n");
    EXPECT_EQ(port.sent, "\r\n\r\nError starting door.\r\n");
  }
  EXPECT_TRUE(spawner.runs.empty());
}

// What a door says on its standard error goes to doors.<node> (found
// whatever the case of its letters), each run after a line with the time
// and the game's title; a run without a title is headed by its command.
TEST_F(RunProgram, ADoorsStandardErrorIsAppendedToTheNodesDoorLog) {
  write_file("Doors.1", "earlier\n");
  add_game({"Caf\x82 Wars", "CW", 1, 0, 0, 0, 0, "CAFE.SH", 0});
  spawner.on_run = [&](const std::vector<std::string>&) {
    std::FILE* f = std::fopen(spawner.error_logs.back().c_str(), "ab");
    if (f) {
      std::fputs("cafe: no such file\n", f);
      std::fclose(f);
    }
    return 1;
  };
  clock.set_time_of_day(13, 45, 59);
  platform::LocalTime t = clock.local_time();
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d 13:45:59", t.year, t.month, t.day);
  host::launch_game(0);
  host::run_program("/bin/cmdproc /C MAINT.BAT");
  ASSERT_EQ(spawner.error_logs.size(), 2u);
  EXPECT_EQ(read_file("Doors.1"), std::string("earlier\n") +                            //
                                      "--- " + when + " Caf\u00e9 Wars\n" +             //
                                      "cafe: no such file\n" +                          //
                                      "--- " + when + " /bin/cmdproc /C MAINT.BAT\n" +  //
                                      "cafe: no such file\n");
  EXPECT_FALSE(fs::exists("doors.1"));
  EXPECT_EQ(read_file("debug.1"),
            "Executing -> /bin/cmdproc /C CAFE.SH 1\r\nReturning from -> /bin/cmdproc /C CAFE.SH 1 (1)\r\n"
            "Executing -> /bin/cmdproc /C MAINT.BAT\r\nReturning from -> /bin/cmdproc /C MAINT.BAT (1)\r\n");
}

// A new door log is the owner's alone from its first line on.
TEST_F(RunProgram, ANewDoorLogIsReadableByTheOwnerOnly) {
  ASSERT_FALSE(fs::exists("doors.1"));
  host::run_program("/bin/cmdproc /C MAINT.BAT");
  ASSERT_TRUE(fs::exists("doors.1"));
  EXPECT_EQ(fs::status("doors.1").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RunProgram, LogIsAppendedAndTheLocalModeKeepsThePortOut) {
  write_file("DEBUG.1", "old line\r\n");
  host::local_mode = true;
  EXPECT_EQ(host::run_program("MAINT.BAT"), 0);
  EXPECT_EQ(read_file("DEBUG.1"), "old line\r\nExecuting -> MAINT.BAT\r\nReturning from -> MAINT.BAT (0)\r\n");
  ASSERT_EQ(spawner.joined.size(), 1u);
  EXPECT_FALSE(spawner.joined[0]);
  EXPECT_FALSE(spawner.for_callers[0]);  // no caller: the line's carrier does not matter
  EXPECT_EQ(requests, 0);                // no session: no information request
}

}  // namespace
