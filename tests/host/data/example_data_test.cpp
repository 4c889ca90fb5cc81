// The example data directory: the script reproduces the committed binary
// files, the records hold what the README says, and the doors behave with
// a drop file of their own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/config_record.h"
#include "records/game_record.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
const fs::path EXAMPLES = fs::path(CORVANE_SOURCE_DIR) / "examples";
const fs::path DATA = EXAMPLES / "data";

using test_support::read_file;

class ExampleData : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::fresh_dir("example");
    fs::create_directories(dir / "NODE1");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Runs a shell command in the scratch directory; its standard output.
  std::string sh(const std::string& command) {
    std::string full = "cd '" + dir.string() + "' && " + command;
    FILE* p = popen(full.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = WEXITSTATUS(pclose(p));
    return out;
  }
  // A drop file whose numbered lines are given, the rest "x", CR LF ended.
  void drop_file(const std::string& name, int lines, std::initializer_list<std::pair<int, const char*>> set) {
    std::ofstream f(dir / "NODE1" / name, std::ios::binary);
    for (int i = 1; i <= lines; ++i) {
      const char* text = "x";
      for (auto& [n, t] : set)
        if (n == i) text = t;
      f << text << "\r\n";
    }
  }
  fs::path dir;
  int status = -1;
};

TEST_F(ExampleData, ScriptReproducesTheCommittedFiles) {
  sh("'" + (EXAMPLES / "make-data.sh").string() + "' .");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir / "GAMES.DAT"), read_file(DATA / "GAMES.DAT"));
  EXPECT_EQ(read_file(dir / "CORVANE.CFG"), read_file(DATA / "CORVANE.CFG"));
}

TEST_F(ExampleData, RecordsNameTheDoorsAndTheConfigurationIsWhole) {
  std::string games = read_file(DATA / "GAMES.DAT");
  ASSERT_EQ(games.size(), 3 * records::GAME_RECORD_SIZE);
  records::GameRecord g[3];
  std::memcpy(g, games.data(), games.size());
  EXPECT_STREQ(g[0].title, "Number Guess");
  EXPECT_STREQ(g[0].command, "G");
  EXPECT_EQ(g[0].drop_type.get(), 2);
  EXPECT_EQ(g[0].lock.get(), 0);
  EXPECT_STREQ(g[0].filename, "GUESS.SH");
  EXPECT_STREQ(g[1].title, "Dice Duel");
  EXPECT_STREQ(g[1].command, "D");
  EXPECT_EQ(g[1].drop_type.get(), 1);
  EXPECT_EQ(g[1].lock.get(), 1);
  EXPECT_STREQ(g[1].filename, "DICE.SH");
  EXPECT_STREQ(g[2].title, "DOS Echo Demo");
  EXPECT_STREQ(g[2].command, "X");
  EXPECT_EQ(g[2].drop_type.get(), 2);
  EXPECT_EQ(g[2].lock.get(), 0);
  EXPECT_STREQ(g[2].filename, "DOSDEMO.BAT");
  for (const auto& r : g) {
    EXPECT_EQ(r.menu_set.get(), 1);
    EXPECT_EQ(r.ansi_only.get(), 0);
    EXPECT_EQ(r.min_age.get(), 0);
    // The command processor finds the door case-blind on the PATH.
    std::string lower = r.filename;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(fs::exists(DATA / "doors" / lower)) << lower;
  }

  std::string cfg = read_file(DATA / "CORVANE.CFG");
  ASSERT_EQ(cfg.size(), records::CONFIG_RECORD_SIZE);
  records::ConfigRecord c;
  std::memcpy(&c, cfg.data(), sizeof c);
  EXPECT_STREQ(c.files_path, ".\\");
  EXPECT_STREQ(c.maint_time, "04:00:00 am");
  EXPECT_STREQ(c.sysop_name, "Joe SysOp");
  for (int color : {c.text_color.get(), c.bracket_color.get(), c.command_color.get()}) {
    EXPECT_GE(color, 0);
    EXPECT_LE(color, 9);
  }
  for (const char* name : {"NEWS.TXT", "screen1.ANS", "screen1.ASC", "MAINT.BAT", "NODE1", "NODE2"})
    EXPECT_TRUE(fs::exists(DATA / name)) << name;
}

// The DOS door's program is committed beside its source so that the data
// directory is whole when copied; it is what the build assembles.
TEST_F(ExampleData, DosDoorProgramIsItsAssembledSource) {
  std::string built = read_file(fs::path(CORVANE_BIN_DIR) / "DOSDEMO.COM");
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built, read_file(DATA / "doors" / "DOSDEMO.COM"));
}

TEST_F(ExampleData, GuessDoorGreetsByNameAndKeepsToTheMinutes) {
  drop_file("DOOR.SYS", 50, {{10, "Ann Caller"}, {19, "30"}, {20, "NG"}});
  // No guess: the door's number is drawn at random, and one guess in a
  // hundred would be right and end the game before the Q.
  std::string out = sh("printf 'abc\\nq\\n' | sh '" + (DATA / "doors/guess.sh").string() + "' 1");
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Hello, Ann Caller! I am thinking of a number from 1 to 100."), std::string::npos);
  EXPECT_NE(out.find("You have 7 tries and 30 minutes."), std::string::npos);
  EXPECT_NE(out.find("A number, please."), std::string::npos);
  EXPECT_NE(out.find("Come back soon, Ann Caller."), std::string::npos);

  drop_file("DOOR.SYS", 50, {{10, "Ann Caller"}, {19, "0"}, {20, "GR"}});
  out = sh("printf '50\\n' | sh '" + (DATA / "doors/guess.sh").string() + "' 1");
  EXPECT_NE(out.find("Your time is up, Ann Caller."), std::string::npos);
  EXPECT_EQ(out.find("Guess 1"), std::string::npos);
}

// The clock set forward by a day while the caller plays: the doors count
// their minutes on a count the clock does not move. The `date` on the PATH
// jumps by a day after its first answer.
TEST_F(ExampleData, DoorsKeepTheirMinutesWhenTheClockJumps) {
  fs::create_directory(dir / "bin");
  {
    std::ofstream f(dir / "bin" / "date");
    f << "#!/bin/sh\nif [ -e \"$0.asked\" ]; then echo 1700086400; else : >\"$0.asked\"; echo 1700000000; fi\n";
  }
  fs::permissions(dir / "bin" / "date", fs::perms::owner_all);
  const std::string path = "PATH='" + (dir / "bin").string() + "':$PATH ";
  drop_file("DOOR.SYS", 50, {{10, "Ann Caller"}, {19, "30"}, {20, "NG"}});
  std::string out = sh("printf 'abc\\nabc\\nq\\n' | " + path + "sh '" + (DATA / "doors/guess.sh").string() + "' 1");
  EXPECT_EQ(out.find("Your time is up"), std::string::npos) << out;
  EXPECT_NE(out.find("Guess 1"), std::string::npos) << out;
  EXPECT_NE(out.find("Come back soon, Ann Caller."), std::string::npos) << out;

  fs::remove(dir / "bin" / "date.asked");
  drop_file("DORINFO1.DEF", 12, {{1, "Demo BBS"}, {7, "Bob"}, {12, "20"}});
  out = sh("printf '\\n\\nq\\n' | " + path + "sh '" + (DATA / "doors/dice.sh").string() + "' 1");
  EXPECT_EQ(out.find("Your time is up"), std::string::npos) << out;
  EXPECT_NE(out.find("You roll "), std::string::npos) << out;
}

TEST_F(ExampleData, DiceDoorReadsDorinfoAndEndsAtHangUp) {
  drop_file("DORINFO1.DEF", 12, {{1, "Demo BBS"}, {7, "Bob"}, {12, "20"}});
  std::string out = sh("printf '\\n' | sh '" + (DATA / "doors/dice.sh").string() + "' 1");
  EXPECT_EQ(status, 0);  // end of input after one round: the line is gone
  EXPECT_NE(out.find("at Demo BBS"), std::string::npos);
  EXPECT_NE(out.find("Welcome, Bob."), std::string::npos);
  EXPECT_NE(out.find("You roll "), std::string::npos);
  EXPECT_EQ(out.find("Final score"), std::string::npos);

  out = sh("printf 'q\\n' | sh '" + (DATA / "doors/dice.sh").string() + "' 2");
  EXPECT_NE(out.find("NODE2/DORINFO2.DEF is missing."), std::string::npos);
}

}  // namespace
