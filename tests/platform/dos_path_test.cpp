/*
 * Resolves DOS-style paths against real files in a temporary directory and compares the exact
 * Linux spelling that comes back. Existing components take their case from the disk, missing ones
 * keep the caller's, and drive letters go through an environment variable.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "tests/platform/temp_dir.h"

using platform::dos_path;
using platform_test::TempDir;

TEST(DosPath, ComponentsMatchWhateverTheCase) {
  TempDir t;
  t.write("Games/Node1/DOOR.SYS", "x");
  t.write("corvane.cfg", "x");
  struct Case {
    std::string dos, resolved;
  } cases[] = {
      {"\\CORVANE.CFG", "/corvane.cfg"},
      {"\\Corvane.Cfg", "/corvane.cfg"},
      {"\\GAMES\\NODE1\\door.sys", "/Games/Node1/DOOR.SYS"},
      {"/games/NODE1/Door.Sys", "/Games/Node1/DOOR.SYS"},
      // Missing components are kept as written, also below a missing one.
      {"\\GAMES\\NODE2\\DOOR.SYS", "/Games/NODE2/DOOR.SYS"},
      {"\\GAMES\\NODE1\\CHAIN.TXT", "/Games/Node1/CHAIN.TXT"},
      {"\\games\\", "/Games/"},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that a successful call clears the error text.
    std::string error = "untouched";
    EXPECT_EQ(dos_path(t.path() + c.dos, &error), t.path() + c.resolved) << c.dos;
    EXPECT_EQ(error, "") << c.dos;
  }
}

// The result stays relative, and a leading "." is kept, so the names mean something only while the
// test is inside the directory.
TEST(DosPath, RelativeNamesResolveAgainstTheCurrentDirectory) {
  TempDir t;
  t.write("Data/Games.Dat", "x");
  platform_test::InDir in(t.path());
  EXPECT_EQ(dos_path("DATA\\GAMES.DAT"), "Data/Games.Dat");
  EXPECT_EQ(dos_path("CORVANE.CFG"), "CORVANE.CFG");  // does not exist yet: created as written
  EXPECT_EQ(dos_path(".\\data\\games.dat"), "./Data/Games.Dat");
}

TEST(DosPath, AnExactSpellingWinsOverOtherCases) {
  TempDir t;
  t.write("GAMES.DAT", "upper");
  t.write("games.dat", "lower");
  EXPECT_EQ(dos_path(t.path() + "\\games.dat"), t.path() + "/games.dat");
  // Each exact name finds its own file although the other would match without regard to case. For
  // Games.Dat neither is exact, and upper-case letters come first in byte order.
  EXPECT_EQ(dos_path(t.path() + "\\GAMES.DAT"), t.path() + "/GAMES.DAT");
  // Neither spelling: the same one every time (the first in byte order).
  EXPECT_EQ(dos_path(t.path() + "\\Games.Dat"), t.path() + "/GAMES.DAT");
}

TEST(DosPath, DriveLettersNeedAMapping) {
  TempDir t;
  t.write("Bbs/Games.dat", "x");
  // The variable may be inherited from the environment, and the first lookup has to fail without
  // it.
  unsetenv("CORVANE_DRIVE_Q");
  std::string error;
  EXPECT_EQ(dos_path("Q:\\BBS\\GAMES.DAT", &error), "");
  EXPECT_NE(error.find("CORVANE_DRIVE_Q"), std::string::npos) << error;

  setenv("CORVANE_DRIVE_Q", t.path().c_str(), 1);
  EXPECT_EQ(dos_path("q:\\BBS\\GAMES.DAT", &error), t.path() + "/Bbs/Games.dat");
  EXPECT_EQ(error, "");
  // With no backslash after the colon the path still starts at the mapped directory.
  EXPECT_EQ(dos_path("Q:BBS\\NEW.TXT", &error), t.path() + "/Bbs/NEW.TXT");
  EXPECT_EQ(dos_path("Q:\\", &error), t.path() + "/");
  unsetenv("CORVANE_DRIVE_Q");
}
