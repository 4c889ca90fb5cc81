// corvane-status run as the sysop runs it, on a data directory laid from
// the examples with locks of every kind: one whose holder runs (this test),
// stale ones of this machine, one of another machine, an empty one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "host/data/game_lock.h"
#include "host/data/node_state.h"
#include "platform/process_info.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// What one shell line gave: its exit status, or -1 when it could not be started or did not exit
// normally, and its output with the errors mixed in.
struct Outcome {
  int status;
  std::string out;
};

// A shell command line, its exit status and what it wrote.
Outcome shell(const std::string& line) {
  // The parentheses make the redirection cover the whole line; without them, in "cd X && program"
  // it would apply to the last command only.
  std::string command = "(" + line + ") 2>&1";
  Outcome r{-1, ""};
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

const std::string PROGRAM = CORVANE_BIN_DIR "/corvane-status";
Outcome status_of(const std::string& args) { return shell(PROGRAM + " " + args); }

// Each line without its age column (a second may pass while it runs).
std::string without_ages(const std::string& listing) {
  // Rebuilds the listing line by line. A last line without a newline gains one, so the result is
  // the same either way.
  std::string out;
  size_t from = 0;
  while (from < listing.size()) {
    size_t end = listing.find('\n', from);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(from, end - from);
    // The lock column takes 13 characters and the game column 26, so the age starts at 39 and its
    // 10 characters end where the state begins at 49. The header loses its age title in the same
    // way, and short lines such as "No game locks." stay whole.
    if (line.size() > 49) line.erase(39, 10);
    out += line + "\n";
    from = end + 1;
  }
  return out;
}

// Gives each test its own copy of the example data, in which games 0 and 1 have names and 7, 8 and
// 9 do not. The locks are built with the host's own formatting code, so the program reads the form
// a node would write.
class CorvaneStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::fresh_dir("status");
    fs::copy(fs::path(CORVANE_SOURCE_DIR) / "examples/data", dir, fs::copy_options::recursive);
    // A process is known by its number and its start time together. The tests use this start time
    // for a holder that runs and a shifted one for a holder that is gone.
    ASSERT_TRUE(platform::process_start(platform::current_pid(), self_start));
  }
  void TearDown() override { fs::remove_all(dir); }

  // Builds a holder line whose age is in seconds, counted back from now. The boot id is this
  // machine's even when the host name is another's.
  std::string lock(int node, const std::string& host, int64_t pid, uint64_t start, int64_t age, const char* caller) {
    host::LockOwner o;
    o.node = node;
    o.host = host;
    o.boot = platform::boot_id();
    o.pid = pid;
    o.start = start;
    o.since = static_cast<int64_t>(std::time(nullptr)) - age;
    o.caller = caller;
    return host::format_lock_line(o);
  }
  void lay_locks() {
    const std::string here = platform::host_name();
    // This test process holds the lock with its true start time, so the lock counts as running.
    write_file(dir / "GAME0.LOK", lock(1, here, platform::current_pid(), self_start, 200, "Ann Caller"));
    // 1 << 30 is 1073741824, above the highest process number Linux gives out, so no such process
    // can exist. The age of 4000 seconds is one hour, six minutes and 40 seconds, shown as "1h
    // 06m".
    write_file(dir / "GAME1.LOK", lock(2, here, 1 << 30, 5, 4000, "Bob Caller"));
    // The process number is a running one but the start time differs, as when a number is used
    // again, so the holder counts as gone. The lower-case name must be found too.
    write_file(dir / "game7.lok", lock(1, here, platform::current_pid(), self_start + 9, 59, "Cid"));
    // A process on another machine can't be looked up from here, so its state is neither running
    // nor gone. 100000 seconds are one day, three hours and some minutes, shown as "1d 03h".
    write_file(dir / "GAME8.LOK", lock(3, "elsewhere", 5, 5, 100000, "Dee"));
    write_file(dir / "GAME9.LOK", "");
  }

  fs::path dir;
  uint64_t self_start = 0;
};

TEST_F(CorvaneStatus, ListsEveryLockWithItsGameHolderAgeAndState) {
  // The copied examples hold no locks, which gives the empty listing before any are laid.
  EXPECT_EQ(status_of(dir.string()).out, "No game locks.\n");
  lay_locks();
  Outcome r = status_of(dir.string());
  EXPECT_EQ(r.status, 0);
  const std::string here = platform::host_name();
  const std::string me = std::to_string(platform::current_pid());
  // Compares the whole table, so the order counts too: game7.lok stands between GAME1 and GAME8,
  // where a plain byte order would put the lower-case name last.
  EXPECT_EQ(without_ages(r.out),
            "lock         game                      state               holder\n"
            "GAME0.LOK    Number Guess              running             node 1, process " +
                me + " on " + here +
                ", caller Ann Caller\n"
                "GAME1.LOK    Dice Duel                 gone                node 2, process 1073741824 on " +
                here +
                ", caller Bob Caller\n"
                "game7.lok    no game 7                 gone                node 1, process " +
                me + " on " + here +
                ", caller Cid\n"
                "GAME8.LOK    no game 8                 on another machine  node 3, process 5 on elsewhere, "
                "caller Dee\n"
                "GAME9.LOK    no game 9                 owner unknown       empty lock\n");
  // The ages cut out of the table above are checked here on their own. Both lie many seconds from
  // the next displayed minute or hour, so a slow run doesn't change them.
  EXPECT_NE(r.out.find("Dice Duel                 1h 06m    gone"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no game 8                 1d 03h    on another"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "CORVANE.LCK")) << "a listing changes nothing";
}

// The nodes' state files beside the locks: what each node does, since
// when and whether its host still runs. A NODE<n> directory without one
// is not listed; one that cannot be read says so.
TEST_F(CorvaneStatus, ListsEachNodesStateBeforeTheLocks) {
  const std::string here = platform::host_name();
  // Builds a state file for a host on this machine. The game is -1 when the node is in none, and
  // the age is in seconds, as for the locks.
  auto state = [&](host::NodeActivity a, int game, int node, int64_t pid, uint64_t start, int64_t age,
                   const char* caller) {
    host::NodeState s;
    s.activity = a;
    s.game = game;
    s.holder.node = node;
    s.holder.host = here;
    s.holder.boot = platform::boot_id();
    s.holder.pid = pid;
    s.holder.start = start;
    s.holder.since = static_cast<int64_t>(std::time(nullptr)) - age;
    s.holder.caller = caller;
    return host::format_node_state(s);
  };
  const int64_t me = platform::current_pid();
  // NODE1 and NODE2 are not created here, unlike the later directories. They must come with the
  // copied examples, since writing a file doesn't make its directory.
  write_file(dir / "NODE1" / "CORVANE.STA", state(host::NodeActivity::Game, 1, 1, me, self_start, 95, "Ann Caller"));
  // A lower-case file name, a process number that can't exist and an age of exactly two hours: the
  // row must read "gone" and "2h 00m".
  write_file(dir / "NODE2" / "corvane.sta", state(host::NodeActivity::Menu, -1, 2, 1 << 30, 5, 7200, "Bob"));
  // The directory's name may be in lower case too.
  fs::create_directory(dir / "node3");
  write_file(dir / "node3" / "CORVANE.STA", state(host::NodeActivity::Idle, -1, 3, me, self_start, 3, ""));
  fs::create_directory(dir / "NODE4");
  // Without a holder there is nothing to check for a running process, so the row must say "owner
  // unknown" and still appear.
  write_file(dir / "NODE4" / "CORVANE.STA", "state=busy\n");
  fs::create_directory(dir / "NODE5");  // no host has run there
  write_file(dir / "GAME0.LOK", lock(1, here, me, self_start, 95, "Ann Caller"));

  Outcome r = status_of(dir.string());
  EXPECT_EQ(r.status, 0);
  // Without the since and for columns, which move with the clock.
  std::string steady;
  size_t from = 0;
  while (from < r.out.size()) {
    size_t end = r.out.find('\n', from);
    std::string line = r.out.substr(from, end - from);
    // The lock table starts here. The blank line before it has already been copied, which is why
    // the expected text ends with an empty line.
    if (line.rfind("GAME0", 0) == 0 || line.rfind("lock", 0) == 0) break;
    // The node column is 6 characters wide and the since and for columns 23 together, so the host
    // column, which starts at 29, moves up to 6.
    if (line.size() > 29) line.erase(6, 23);
    steady += line + "\n";
    from = end + 1;
  }
  EXPECT_EQ(steady,
            "node  host                doing\n"
            "1     running             Ann Caller in Dice Duel\n"
            "2     gone                Bob at the menu\n"
            "3     running             idle\n"
            "4     owner unknown       unreadable state file\n"
            "\n")
      << r.out;
  // 95 seconds are one minute and 35 seconds; this looks at the time column that was cut out
  // above.
  EXPECT_NE(r.out.find("1m 35s     running             Ann Caller in Dice Duel\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2h 00m     gone"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nGAME0.LOK    Number Guess"), std::string::npos) << "the locks follow: " << r.out;
}

TEST_F(CorvaneStatus, ClearStaleRemovesOnlyLocksWhoseHolderIsGone) {
  lay_locks();
  Outcome r = status_of(dir.string() + " --clear-stale");
  EXPECT_EQ(r.status, 0);
  // GAME1 goes because its process doesn't exist, and game7 because its process has another start
  // time.
  EXPECT_NE(r.out.find("Removed GAME1.LOK (Dice Duel): node 2, process 1073741824"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Removed game7.lok (no game 7): node 1"), std::string::npos) << r.out;
  // An empty lock, and no node host runs (no state files): nobody made it.
  EXPECT_NE(r.out.find("Removed GAME9.LOK (no game 9): empty lock, and no node host runs.\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "GAME1.LOK"));
  EXPECT_FALSE(fs::exists(dir / "game7.lok"));
  EXPECT_FALSE(fs::exists(dir / "GAME9.LOK"));
  // One holder runs and the other can't be checked from this machine, so neither lock may be
  // touched.
  for (const char* kept : {"GAME0.LOK", "GAME8.LOK"}) EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_TRUE(fs::exists(dir / "CORVANE.LCK")) << "removals take the nodes' region";
  // The two locks that stay don't count as stale, so a second run finds nothing to do.
  EXPECT_EQ(status_of(dir.string() + " --clear-stale").out, "No stale locks.\n");
}

// An empty lock (its holder line was never written) goes only when it is
// older than the start of every node host that runs: this test process
// stands in for a running node 1. A node whose host may run elsewhere
// keeps every empty lock.
TEST_F(CorvaneStatus, ClearStaleRemovesEmptyLocksOlderThanEveryRunningNode) {
  const std::string here = platform::host_name();
  // Both nodes carry this test's process and start time; only the node number and the host name
  // differ.
  auto node_state = [&](int node, const std::string& host) {
    host::NodeState s;
    s.holder.node = node;
    s.holder.host = host;
    s.holder.boot = platform::boot_id();
    s.holder.pid = platform::current_pid();
    s.holder.start = self_start;
    s.holder.since = static_cast<int64_t>(std::time(nullptr));
    return host::format_node_state(s);
  };
  // Turns the process's start into seconds that can be compared with a file's modification time;
  // the empty locks below are dated from it.
  const int64_t started = platform::start_seconds(self_start);
  ASSERT_GT(started, 0);
  auto empty_lock = [&](const char* name, int64_t made) {
    write_file(dir / name, "");
    // The time is set after the write, which would otherwise leave the file dated now. Access and
    // modification time get the same value.
    utimbuf t{static_cast<time_t>(made), static_cast<time_t>(made)};
    ASSERT_EQ(::utime((dir / name).c_str(), &t), 0);
  };
  write_file(dir / "NODE1" / "CORVANE.STA", node_state(1, here));
  write_file(dir / "NODE2" / "CORVANE.STA", node_state(2, here) + "x");  // unreadable: no node
  // One lock is a minute older than the running host and the other a second younger, so the two
  // fall on either side of the rule.
  empty_lock("GAME0.LOK", started - 60);
  empty_lock("GAME1.LOK", started + 1);
  Outcome r = status_of(dir.string() + " --clear-stale");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Removed GAME0.LOK (Number Guess): empty lock, made before every running node host started.\n"
            "Kept GAME1.LOK (Dice Duel): empty lock, made since a running node host started.\n");
  EXPECT_FALSE(fs::exists(dir / "GAME0.LOK"));
  EXPECT_TRUE(fs::exists(dir / "GAME1.LOK"));

  // The same old lock again, which went a moment ago. All that has changed for it is node 2, so
  // that node must be the reason it stays.
  empty_lock("GAME0.LOK", started - 60);
  // Replaces the unreadable file with a good one that names another machine, whose start can't be
  // compared with the lock's age.
  write_file(dir / "NODE2" / "CORVANE.STA", node_state(2, "elsewhere"));
  r = status_of(dir.string() + " --clear-stale");
  EXPECT_NE(r.out.find("Kept GAME0.LOK (Number Guess): empty lock; node 2's host is on another machine (--clear 0 "
                       "removes it).\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(dir / "GAME0.LOK"));
}

// The status is 0 for a removed lock, 1 when there is none and 2 for a bad command line. A lock
// named by number goes even while its holder runs, with a word about it.
TEST_F(CorvaneStatus, ClearRemovesTheOneLockNamed) {
  lay_locks();
  struct Case {
    const char* args;
    int status;
    const char* says;
    const char* gone;
  };
  // The cases share one directory and run in order: the second "--clear 8" finds no lock because
  // the first removed it.
  const Case cases[] = {
      {"--clear 9", 0, "Removed GAME9.LOK (no game 9): empty lock.\n", "GAME9.LOK"},
      {"--clear 7", 0, "Removed game7.lok (no game 7): node 1", "game7.lok"},
      {"--clear 0", 0, "caller Ann Caller; its holder still runs.\n", "GAME0.LOK"},
      {"--clear 8", 0, "process 5 on elsewhere", "GAME8.LOK"},
      {"--clear 8", 1, "No lock GAME8.LOK.\n", nullptr},
      {"--clear x", 2, "usage: corvane-status", nullptr},
      {"--clear", 2, "usage: corvane-status", nullptr},
      {"--clear 1 --clear-stale", 2, "usage: corvane-status", nullptr},
  };
  for (const Case& c : cases) {
    // The directory given, or the current one.
    Outcome r = shell("cd '" + dir.string() + "' && " + PROGRAM + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    if (c.gone) {
      EXPECT_FALSE(fs::exists(dir / c.gone)) << c.args;
    }
  }
  // Lock 1 was named only together with --clear-stale. That is a usage error, so the lock must
  // still be there.
  EXPECT_TRUE(fs::exists(dir / "GAME1.LOK"));
}

}  // namespace
