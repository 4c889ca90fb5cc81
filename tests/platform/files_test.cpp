#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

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
  chmod(path.c_str(), 0640);
  std::string bytes(7352, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string error;
  ASSERT_TRUE(replace_file(path, bytes.data(), bytes.size(), &error)) << error;
  EXPECT_EQ(t.read("GAMES.DAT"), bytes);
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's permissions are kept";
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(t.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ReplaceFileIsSeenWholeByConcurrentReaders) {
  TempDir t;
  std::string path = t / "CORVANE.CFG";
  std::string a(252, 'a'), b(252, 'b');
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
      if (r == CreateResult::Created) ++created;
      if (r == CreateResult::Exists) ++existed;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existed, 7);

  std::string path2 = t / "GAME4.LOK";
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = fork();
    if (pid == 0) _exit(create_exclusive(path2) == CreateResult::Created ? 0 : 1);
    kids.push_back(pid);
  }
  int winners = 0;
  for (pid_t pid : kids) {
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) ++winners;
  }
  EXPECT_EQ(winners, 1);

  std::string error;
  EXPECT_EQ(create_exclusive(t / "no/such/dir/X.LOK", &error), CreateResult::Failed);
  EXPECT_FALSE(error.empty());
}

TEST(Files, WritePrivateIsOwnerOnlyEvenOverAnOpenFile) {
  TempDir t;
  std::string path = t / "DOOR.SYS";
  t.write("DOOR.SYS", "an older and longer drop file");
  chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_private(path, "COM1:\r\n", 7));
  EXPECT_EQ(t.read("DOOR.SYS"), "COM1:\r\n");
  struct stat st {};
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write that stops halfway (a full disk; here a file-size limit in a
// child process) leaves no truncated file behind, and the old one is gone
// too: a door finds no drop file rather than half of one.
TEST(Files, WritePrivateThatCannotFinishLeavesNoFile) {
  TempDir t;
  std::string path = t / "DOOR.SYS";
  t.write("DOOR.SYS", "the drop file of the caller before");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    bool ok = write_private(path, std::string(100, 'x').data(), 100, &error);
    _exit(!ok && !error.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_size(path), -1);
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
  EXPECT_FALSE(remove_file(t / "NEWS.TXT", &error));
  EXPECT_FALSE(error.empty());
}
