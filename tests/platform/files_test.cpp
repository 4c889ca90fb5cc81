/*
 * Runs the file helpers against real files, each test in a temporary directory of its own. Where a
 * promise is about timing or failure, the test provokes it: threads and forked children race for
 * one name, a reader polls during replacements, a child gets a tiny file-size limit, and a held
 * lock plays a live writer. Outcomes are checked twice where possible, by the call's return value
 * or error text and by what is then on disk. Forked children report through their exit status
 * alone, which the parent collects with waitpid.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/platform/temp_dir.h"

using namespace platform;
using platform_test::TempDir;

TEST(Files, ReplaceFileWritesWholeAndLeavesNoTemporary) {
  TempDir t;
  std::string path = t / "GAMES.DAT";
  t.write("GAMES.DAT", "old contents");
  // chmod is not subject to the umask, so the mode is exactly 0640, which tells kept permissions
  // from a new file's usual 0644 or 0600.
  chmod(path.c_str(), 0640);
  std::string bytes(7352, '\0');
  // Steps of 7 taken modulo 256 run through all 256 byte values before repeating, zero and newline
  // among them, so a copy that stops at a zero or translates line ends fails the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string error;
  ASSERT_TRUE(replace_file(path, bytes.data(), bytes.size(), &error)) << error;
  EXPECT_EQ(t.read("GAMES.DAT"), bytes);
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's permissions are kept";
  int entries = 0;
  // The iterator skips "." and "..", so a count of 1 is the file itself; a temporary left beside
  // it would make 2.
  for (auto& e : std::filesystem::directory_iterator(t.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ReplaceFileIsSeenWholeByConcurrentReaders) {
  TempDir t;
  std::string path = t / "CORVANE.CFG";
  // Both contents have the same length, so a mix of the two could not be told by size; the reader
  // compares whole strings, and an empty or short read counts as torn too.
  std::string a(252, 'a'), b(252, 'b');
  // The file exists before the reader starts, so the reader has a complete content to find from
  // its first pass.
  ASSERT_TRUE(replace_file(path, a.data(), a.size()));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string s = t.read("CORVANE.CFG");
      if (s != a && s != b) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) {
    // The file starts as a, so round 0 writes b, round 1 writes a, and so on: each of the 200
    // replacements changes the content.
    const std::string& next = (i % 2) ? a : b;
    ASSERT_TRUE(replace_file(path, next.data(), next.size()));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST(Files, ReplaceFileReportsAMissingDirectory) {
  TempDir t;
  std::string error;
  EXPECT_FALSE(replace_file(t / "nowhere/GAMES.DAT", "x", 1, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(Files, CreateExclusiveLetsOneOfManyWin) {
  TempDir t;
  std::string path = t / "GAME3.LOK";
  // Threads and processes race for the same lock file.
  std::atomic<int> created{0}, existed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      CreateResult r = create_exclusive(path);
      // A Failed result is counted in neither total, so 1 created and 7 existing out of 8 threads
      // also shows that no call failed.
      if (r == CreateResult::Created) ++created;
      if (r == CreateResult::Exists) ++existed;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, 7);

  // GAME3.LOK exists by now, so the processes need a name nobody has taken.
  std::string path2 = t / "GAME4.LOK";
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = fork();
    // _exit ends the child without running the destructors and exit handlers it inherited from the
    // test; status 0 means it created the file.
    if (pid == 0) _exit(create_exclusive(path2) == CreateResult::Created ? 0 : 1);
    kids.push_back(pid);
  }
  int winners = 0;
  for (pid_t pid : kids) {
    int st = 0;
    waitpid(pid, &st, 0);
    // An exit status exists only for a child that exited by itself, so one killed by a signal is
    // not taken for a winner.
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) ++winners;
  }
  EXPECT_EQ(winners, 1);

  std::string error;
  EXPECT_EQ(create_exclusive(t / "no/such/dir/X.LOK", &error), CreateResult::Failed);
  EXPECT_FALSE(error.empty());
}

TEST(Files, CreatePrivateMakesANewOwnerOnlyFileAndNeverWritesThroughAnother) {
  TempDir t;
  umask(0);  // the mode is the call's own, whatever the umask
  ASSERT_TRUE(create_private(t / "DOOR.SYS", "COM1:\r\n", 7));
  umask(022);
  EXPECT_EQ(t.read("DOOR.SYS"), "COM1:\r\n");
  struct stat st {};
  stat((t / "DOOR.SYS").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Whatever is there already stays as it is: a file, a link (and the file
  // it points at), a directory.
  t.write("target", "someone else's file");
  ASSERT_EQ(symlink((t / "target").c_str(), (t / "CHAIN.TXT").c_str()), 0);
  mkdir((t / "DORINFO1.DEF").c_str(), 0700);
  struct Case {
    const char* name;
    const char* reason;
  };
  // DOOR.SYS is the file made above and CHAIN.TXT leads to target, so the two reads after the loop
  // would show "new" had it been written to the file or through the link.
  const Case cases[] = {{"DOOR.SYS", "exists"}, {"CHAIN.TXT", "symbolic link"}, {"DORINFO1.DEF", "directory"}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(create_private(t / c.name, "new", 3, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_EQ(t.read("DOOR.SYS"), "COM1:\r\n");
  EXPECT_EQ(t.read("target"), "someone else's file");
}

// A write that stops halfway (a full disk; here a file-size limit in a
// child process) leaves no truncated file behind: a door finds no drop
// file rather than half of one.
TEST(Files, CreatePrivateThatCannotFinishLeavesNoFile) {
  TempDir t;
  std::string path = t / "DOOR.SYS";
  // The size limit and the ignored signal belong to a process, so a child takes them and the test
  // program keeps its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ kills a process that writes past the limit; ignored, it lets the write
    // fail with an error that create_private can act on.
    signal(SIGXFSZ, SIG_IGN);
    // With 10 bytes allowed out of 100, the file can be begun but not completed.
    rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    bool ok = create_private(path, std::string(100, 'x').data(), 100, &error);
    _exit(!ok && !error.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent looks for itself: -1 means no file, where a remnant would show a size from 0 to 10.
  EXPECT_EQ(file_size(path), -1);
}

TEST(Files, ClearNameRemovesFilesOfTheNameInAnyCaseAndNothingElse) {
  TempDir t;
  t.write("DOOR.SYS", "old");
  t.write("door.sys", "older");
  t.write("CHAIN.TXT", "another name");
  EXPECT_TRUE(clear_name(t.path(), "DOOR.SYS"));
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(t.path(), names));
  EXPECT_EQ(names, std::vector<std::string>{"CHAIN.TXT"});

  // A link or a directory of that name stays, and is named.
  t.write("target", "kept");
  ASSERT_EQ(symlink((t / "target").c_str(), (t / "Door.Sys").c_str()), 0);
  mkdir((t / "DOOR.SYS").c_str(), 0700);
  std::string error;
  // Both obstacles must appear in the one error text, so the search cannot stop at the first entry
  // it is unable to remove.
  EXPECT_FALSE(clear_name(t.path(), "DOOR.SYS", &error));
  EXPECT_NE(error.find("Door.Sys: a symbolic link"), std::string::npos) << error;
  EXPECT_NE(error.find("DOOR.SYS: a directory"), std::string::npos) << error;
  EXPECT_EQ(t.read("target"), "kept");

  // No directory: nothing of the name is there.
  EXPECT_TRUE(clear_name(t / "NODE9", "DOOR.SYS"));
}

TEST(Files, AbandonedTemporariesGoAndThoseOfALiveWriterStay) {
  TempDir t;
  // The first two are abandoned, in either case of the name. The others must stay: one is locked
  // below, tmp123 has three characters after .tmp where the removed ones have six, and the rest
  // are a backup, another file's temporary and the file itself.
  for (const char* name : {"GAMES.DAT.tmpAb12Cd", "games.dat.tmpXyZ789", "GAMES.DAT.tmpLive00", "GAMES.DAT.tmp123",
                           "GAMES.DAT.bak", "OTHER.DAT.tmpAb12Cd", "GAMES.DAT"})
    t.write(name, "x");
  // A writer still at work holds its temporary locked.
  int held = open((t / "GAMES.DAT.tmpLive00").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, so another open of the same file is refused the
  // lock even within this process, just as it would be in a different one.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::vector<std::string> removed = remove_abandoned_temporaries(t.path(), "GAMES.DAT");
  // Directory order is not defined, so both lists are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"GAMES.DAT.tmpAb12Cd", "games.dat.tmpXyZ789"}));
  close(held);
  std::vector<std::string> left;
  ASSERT_TRUE(list_directory(t.path(), left));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"GAMES.DAT", "GAMES.DAT.bak", "GAMES.DAT.tmp123", "GAMES.DAT.tmpLive00",
                                            "OTHER.DAT.tmpAb12Cd"}));
}

TEST(Files, SizeRegularAndRemove) {
  TempDir t;
  t.write("NEWS.TXT", "12345");
  EXPECT_EQ(file_size(t / "NEWS.TXT"), 5);
  EXPECT_EQ(file_size(t / "MISSING"), -1);
  EXPECT_TRUE(is_regular_file(t / "NEWS.TXT"));
  EXPECT_FALSE(is_regular_file(t.path()));
  EXPECT_TRUE(remove_file(t / "NEWS.TXT"));
  std::string error;
  // The first call took the name away, so the second has nothing to remove and must say so.
  EXPECT_FALSE(remove_file(t / "NEWS.TXT", &error));
  EXPECT_FALSE(error.empty());
}
