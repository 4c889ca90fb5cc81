// dosdoor's private directory: where it is made, and what earlier runs
// that were killed left beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tools/dosdoor/private_dir.h"

namespace {

namespace fs = std::filesystem;

// A killed run's directory goes; a live run's (held locked), a link that
// merely bears the name, and whatever else lies there stay.
TEST(DosdoorPrivateDir, SweepTakesOnlyWhatKilledRunsLeft) {
  fs::path node = test_support::fresh_dir("dosdoor-sweep");
  fs::path elsewhere = test_support::fresh_dir("dosdoor-elsewhere");
  fs::create_directories(node / "dosdoor.dead01" / "deeper");
  test_support::write_file(node / "dosdoor.dead01" / "dosbox.conf", "x");
  fs::create_directories(node / "dosdoor.live01");
  int live = open((node / "dosdoor.live01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  test_support::write_file(elsewhere / "keep", "k");
  fs::create_directory_symlink(elsewhere, node / "dosdoor.link01");
  test_support::write_file(node / "dosdoor.file01", "not a directory");
  test_support::write_file(node / "DOOR.SYS", "COM1:\r\n");

  EXPECT_EQ(dosdoor::sweep_stale(node.string()), 1);
  EXPECT_FALSE(fs::exists(node / "dosdoor.dead01"));
  EXPECT_TRUE(fs::exists(node / "dosdoor.live01"));
  EXPECT_TRUE(fs::is_symlink(node / "dosdoor.link01"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  EXPECT_TRUE(fs::exists(node / "dosdoor.file01"));
  EXPECT_TRUE(fs::exists(node / "DOOR.SYS"));

  // Once its run is gone, the next sweep takes it.
  close(live);
  EXPECT_EQ(dosdoor::sweep_stale(node.string()), 1);
  EXPECT_FALSE(fs::exists(node / "dosdoor.live01"));
  fs::remove_all(node);
  fs::remove_all(elsewhere);
}

// A run's directory lies in the parent it is given, survives the next
// run's sweep while it lives, and goes with it.
TEST(DosdoorPrivateDir, MadeInTheNodeDirectoryAndRemovedAtTheEnd) {
  fs::path node = test_support::fresh_dir("dosdoor-run");
  std::string first_path;
  {
    dosdoor::PrivateDir first;
    std::string error;
    ASSERT_TRUE(first.make(node.string(), error)) << error;
    first_path = first.path();
    EXPECT_EQ(fs::path(first_path).parent_path(), node);
    EXPECT_EQ(fs::path(first_path).filename().string().rfind("dosdoor.", 0), 0u) << first_path;
    {
      dosdoor::PrivateDir second;
      ASSERT_TRUE(second.make(node.string(), error)) << error;
      EXPECT_NE(second.path(), first_path);
      EXPECT_TRUE(fs::is_directory(first_path));
    }
    EXPECT_TRUE(fs::is_directory(first_path));
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::is_empty(node));

  dosdoor::PrivateDir none;
  std::string error;
  EXPECT_FALSE(none.make((node / "missing").string(), error));
  EXPECT_NE(error.find("missing/dosdoor.XXXXXX"), std::string::npos) << error;
  fs::remove_all(node);
}

}  // namespace
