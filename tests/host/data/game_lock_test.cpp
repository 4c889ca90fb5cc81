// Game locks that name their holder: the line, the judgement of the
// holder, and the start-up sweep of what an interrupted host left.
#include "host/data/game_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/host/support/data_fixture.h"
#include "host/data/leftovers.h"
#include "platform/critical.h"
#include "platform/process_info.h"

namespace data_test {
namespace {

// A machine "pc1" whose processes are a small table: pid -> start.
std::map<int64_t, uint64_t> processes;
// Answers from the processes table, so a test decides which ids run and when they started. On
// false, ticks is left untouched.
bool table_start(int64_t pid, uint64_t& ticks) {
  auto it = processes.find(pid);
  if (it == processes.end()) return false;
  ticks = it->second;
  return true;
}
// The table is read at each lookup, so a test fills it before it asks for a judgement. The last
// member, can_look_up, says whether processes can be looked up at all.
const host::ThisMachine PC1{"pc1", "boot-a", table_start, true};

// Builds the line through format_lock_line, so the cases follow the real format. The time taken is
// fixed, which keeps each line the same length for the cases that cut it.
std::string line_of(int node, const char* host, const char* boot, int64_t pid, uint64_t start,
                    const char* caller = "Ann Caller") {
  host::LockOwner o;
  o.node = node;
  o.host = host;
  o.boot = boot;
  o.pid = pid;
  o.start = start;
  o.since = 1700000000;
  o.caller = caller;
  return host::format_lock_line(o);
}

TEST(GameLockLine, TheHolderIsJudgedFromTheLine) {
  // Process 4242 started at 777 and 5000 at 9; any other id counts as ended.
  processes = {{4242, 777}, {5000, 9}};
  using S = host::OwnerState;
  struct Case {
    const char* what;
    std::string text;
    S state;
  };
  // A process id alone proves nothing, as ids are reused: 4242 with start 778 is Gone because the
  // table says 777. A different boot id also means Gone, even when id and start both match, while
  // an empty one is not held against the holder. The cut at 40 characters ends inside the word
  // "start", so the line cannot be read.
  const Case cases[] = {
      {"empty (an older version's lock)", "", S::Unknown},
      {"garbage", "\x01\x02 not a lock\n", S::Unknown},
      {"cut short", line_of(1, "pc1", "boot-a", 4242, 777).substr(0, 40), S::Unknown},
      {"no line end", line_of(1, "pc1", "boot-a", 4242, 777).substr(0, 70), S::Unknown},
      {"a second line", line_of(1, "pc1", "boot-a", 4242, 777) + "x\n", S::Unknown},
      {"keys out of order", "host=pc1 node=1 boot=b pid=1 start=1 since=1 caller=A\n", S::Unknown},
      {"no process id", "node=1 host=pc1 boot=boot-a pid=0 start=1 since=1 caller=A\n", S::Unknown},
      {"a number too long", "node=1 host=pc1 boot=boot-a pid=99999999999999999999 start=1 since=1 caller=\n",
       S::Unknown},
      {"another machine", line_of(1, "pc2", "boot-a", 4242, 777), S::OtherMachine},
      {"this node, running", line_of(1, "pc1", "boot-a", 4242, 777), S::Running},
      {"another node, running", line_of(2, "pc1", "boot-a", 5000, 9), S::Running},
      {"a process that has ended", line_of(1, "pc1", "boot-a", 4343, 777), S::Gone},
      {"the id taken by another program", line_of(1, "pc1", "boot-a", 4242, 778), S::Gone},
      {"from before the machine started again", line_of(1, "pc1", "boot-0", 4242, 777), S::Gone},
      {"no boot id when taken", line_of(1, "pc1", "", 4242, 777), S::Running},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::owner_state(c.text, PC1), c.state) << c.what << ": " << c.text;
  }
  // Without a lookup, the ended process 4343 is no longer Gone but CannotTell. A lock of pc2 is
  // still OtherMachine, since the host name alone settles that.
  host::ThisMachine blind = PC1;
  blind.can_look_up = false;
  EXPECT_EQ(host::owner_state(line_of(1, "pc1", "boot-a", 4343, 777), blind), S::CannotTell);
  EXPECT_EQ(host::owner_state(line_of(1, "pc2", "boot-a", 4343, 777), blind), S::OtherMachine);
}

TEST(GameLockLine, ReadsBackWhatItWrites) {
  host::LockOwner o;
  o.node = -3;
  o.host = "pc one";  // a blank would end the word
  o.boot = "b\tb";
  o.pid = 123456;
  o.start = 18446744073709ull;
  o.since = -5;
  o.caller = "Ann\r\nCaller  Jr.";
  std::string line = host::format_lock_line(o);
  // Each blank or control character in a word becomes one "?", so CR LF gives two. The caller
  // comes last and runs to the line's end, so its blanks can stay, but a line end inside it would
  // split the line.
  EXPECT_EQ(line,
            "node=-3 host=pc?one boot=b?b pid=123456 start=18446744073709 since=-5 "
            "caller=Ann??Caller  Jr.\n");
  host::LockOwner back;
  ASSERT_TRUE(host::parse_lock_line(line, back));
  EXPECT_EQ(back.node, -3);
  EXPECT_EQ(back.host, "pc?one");
  EXPECT_EQ(back.pid, 123456);
  EXPECT_EQ(back.start, 18446744073709ull);
  EXPECT_EQ(back.since, -5);
  EXPECT_EQ(back.caller, "Ann??Caller  Jr.");
}

TEST(GameLockLine, LockNamesGiveTheirPosition) {
  // Starts at -1 so that the 0 read from GAME0.LOK is seen to have been written.
  int index = -1;
  EXPECT_TRUE(host::lock_index("GAME0.LOK", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(host::lock_index("game72.lok", index));
  EXPECT_EQ(index, 72);
  // Near misses: no number, a letter, a sign, too many digits, something before or after the name.
  // A temporary such as GAME1.LOK.tmpAbcdef must not pass for a lock.
  for (const char* other :
       {"GAME.LOK", "GAMEX.LOK", "GAME1.LOK.tmpAbcdef", "CORVANE.LCK", "GAME99999.LOK", "GAME-1.LOK", "XGAME1.LOK"})
    EXPECT_FALSE(host::lock_index(other, index)) << other;
}

// What a host of node 1 killed mid-game left: its locks, temporaries of
// saves it was making. The next start of node 1 removes them and says so;
// everything else stays.
class Leftovers : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    host::node = 1;
    fs::create_directories(dir_ / "NODE1");
    fs::create_directories(dir_ / "NODE2");
    // The test's own process serves as the holder that still runs, so its true start is needed: a
    // lock with self_start is live, one with self_start + 1 is stale.
    ASSERT_TRUE(platform::process_start(platform::current_pid(), self_start));
    here = platform::host_name();
    boot = platform::boot_id();
  }
  // Uses this machine's real boot id, so the judgement rests on the host, the process id and the
  // start alone.
  std::string lock(int node, const std::string& host, int64_t pid, uint64_t start) {
    return line_of(node, host.c_str(), boot.c_str(), pid, start);
  }
  // Sorted, because a directory is listed in no particular order.
  std::vector<std::string> names(const fs::path& d) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(d)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }
  static constexpr int64_t NO_SUCH_PID = 1 << 30;  // above any pid_max
  uint64_t self_start = 0;
  std::string here, boot;
};

TEST_F(Leftovers, StartUpRemovesThisNodesStaleLocksAndAbandonedTemporaries) {
  const int64_t me = platform::current_pid();
  write_file(dir_ / "GAME0.LOK", lock(1, here, NO_SUCH_PID, 5));        // gone: removed
  write_file(dir_ / "game1.lok", lock(1, here, me, self_start + 1));    // id reused: removed
  write_file(dir_ / "GAME2.LOK", lock(1, here, me, self_start));        // runs: kept
  write_file(dir_ / "GAME3.LOK", lock(2, here, NO_SUCH_PID, 5));        // another node: kept
  write_file(dir_ / "GAME4.LOK", lock(1, here + "x", NO_SUCH_PID, 5));  // another machine: kept
  write_file(dir_ / "GAME5.LOK", "");                                   // owner unknown: kept
  write_file(dir_ / "GAME6.LOK", "garbage");                            // owner unknown: kept
  // Whether a temporary goes depends on the name before ".tmp" and on its directory. NEWS.TXT is
  // not a file the sweep cleans up after, and NODE2 belongs to another node.
  for (const char* t :
       {"GAMES.DAT.tmpAb12Cd", "CORVANE.CFG.tmp000000", "NODE1/CORVANE.NAM.tmpzzzzzz", "NODE2/CORVANE.NAM.tmpzzzzzz",
        "NEWS.TXT.tmpAb12Cd", "NODE1/DOOR.SYS.tmpQw3rTy", "NODE1/dorinfo1.def.tmpQw3rTy", "NODE1/CHAIN.TXT.tmpQw3rTy",
        "NODE1/DORINFO2.DEF.tmpQw3rTy", "NODE2/DOOR.SYS.tmpQw3rTy"})
    write_file(dir_ / t, "half");

  testing::internal::CaptureStderr();
  host::sweep_leftovers();
  std::string err = testing::internal::GetCapturedStderr();

  // Locks are kept whenever the holder runs, belongs to another node or machine, or cannot be read
  // from the file. Removing one of those could let two nodes into the same game.
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"GAME2.LOK", "GAME3.LOK", "GAME4.LOK", "GAME5.LOK", "GAME6.LOK",
                                                   "NEWS.TXT.tmpAb12Cd", "NODE1", "NODE2"}));
  // Only this node's drop-file temporaries: DORINFO2.DEF is not node 1's.
  EXPECT_EQ(names(dir_ / "NODE1"), std::vector<std::string>{"DORINFO2.DEF.tmpQw3rTy"});
  EXPECT_EQ(names(dir_ / "NODE2"), (std::vector<std::string>{"CORVANE.NAM.tmpzzzzzz", "DOOR.SYS.tmpQw3rTy"}));
  // One line for each file removed: two locks, two temporaries in the data directory and four in
  // NODE1. Files that are kept are not mentioned.
  EXPECT_EQ(occurrences(err, "\n"), 8) << err;
  // The node, process, machine and caller in the message come from the lock's own line.
  EXPECT_NE(err.find("GAME0.LOK, left by node 1 (process " + std::to_string(NO_SUCH_PID) + " on " + here +
                     ", caller Ann Caller), which no longer runs"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("game1.lok"), std::string::npos) << err;
  EXPECT_NE(err.find("GAMES.DAT.tmpAb12Cd, left by an interrupted save"), std::string::npos) << err;
}

// With /D the sweep runs inside the region the nodes share.
TEST_F(Leftovers, TheSweepTakesTheSharedRegion) {
  // The counters are cleared before the sweep, so that one begin and one end are the sweep's own.
  // The region is taken even though there is nothing to remove here.
  host::desqview = true;
  platform::critical_reset();
  host::sweep_leftovers();
  EXPECT_EQ(platform::critical_begins(), 1);
  EXPECT_EQ(platform::critical_ends(), 1);
  // Cleared again so that these counts do not reach a later test.
  platform::critical_reset();
}

}  // namespace
}  // namespace data_test
