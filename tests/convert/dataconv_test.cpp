// dataconv run as a program in a scratch directory on 1.0 files built byte
// by byte here; the checks are on its exact standard output and the exact
// bytes of the files it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "convert/layout_check.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// Stores the low 16 bits of v, low byte first, so -1 becomes FF FF and 31999 becomes FF 7C. The
// buffer must already reach past at + 1, since nothing here grows it.
void put16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A 1.0 game record: 52 bytes. Bytes after the title's terminator and the
// word at 44 are filled with junk that the conversion must not carry.
Bytes old_game(const std::string& title, char command, int ansi, int played, int age, int drop) {
  Bytes b(52, '\0');
  for (size_t i = 0; i < 41; ++i) b[i] = 'z';
  // Copies the terminator too, so "Lord" leaves a zero at byte 4 and junk from 5 to 40. A title
  // may have at most 40 characters, or it would run into the command byte at 41.
  std::memcpy(&b[0], title.c_str(), title.size() + 1);
  b[41] = command;
  put16(b, 42, ansi);
  put16(b, 44, 0x7777);
  put16(b, 46, played);
  put16(b, 48, age);
  put16(b, 50, drop);
  return b;
}

// The 1.5 record the mapping must make of it.
Bytes new_game(const std::string& title, char command, int ansi, int played, int age, int drop) {
  Bytes b(98, '\0');
  // The terminator needs no copy because the record starts as zeros, which also makes any junk
  // carried over from the old title show up as a difference.
  std::memcpy(&b[0], title.c_str(), title.size());
  b[41] = command;
  // Bytes 42 to 44 stay zero, so this word moves from 42 to 45. The next ones move by one only, 46
  // to 47 and so on, because the old word at 44 is dropped.
  put16(b, 45, ansi);
  put16(b, 47, played);
  put16(b, 49, age);
  put16(b, 51, drop);
  // This word and the next have no source in the old record; the conversion has to supply the
  // value 1 for both.
  put16(b, 53, 1);
  put16(b, 55, 1);
  return b;
}

// Fills a fixed-width text field. The text must be shorter than width, since its terminator is
// written as well and would otherwise land in the next field.
void put_text(Bytes& b, size_t at, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) b[at + i] = 'q';  // junk behind the terminator
  std::memcpy(&b[at], text.c_str(), text.size() + 1);
}

// A 1.0 configuration: text fields of 81, 32, 32 and 20 bytes, which end at 165, then three words,
// 171 bytes in all.
Bytes old_config(int text, int bracket, int command) {
  Bytes b(171, '\0');
  put_text(b, 0, 81, "   Old header");
  put_text(b, 81, 32, "Ann Sysop");
  put_text(b, 113, 32, "Old BBS");
  put_text(b, 145, 20, "03:30:00 am");
  put16(b, 165, text);
  put16(b, 167, bracket);
  put16(b, 169, command);
  return b;
}

// The 1.5 configuration expected from old_config with the same numbers. The four texts keep their
// offsets, an 81-byte field holding ".\" is inserted at 165, and the three words move up by 81,
// from 165 to 246 and on, for 252 bytes.
Bytes new_config(int text, int bracket, int command) {
  Bytes b(252, '\0');
  // The lengths here and below leave out the terminator; the zero fill supplies it, and no 'q'
  // junk may follow it.
  std::memcpy(&b[0], "   Old header", 13);
  std::memcpy(&b[81], "Ann Sysop", 9);
  std::memcpy(&b[113], "Old BBS", 7);
  std::memcpy(&b[145], "03:30:00 am", 11);
  std::memcpy(&b[165], ".\\", 2);
  put16(b, 246, text);
  put16(b, 248, bracket);
  put16(b, 250, command);
  return b;
}

// Ends the output of a run that converted both files; a run that fails on the configuration prints
// its error in this place.
const std::string DONE = "\n\nSuccessfully converted to version 1.5 from version 1.0.\n";
const std::string CONFIG_STEP = "\nProcessing configuration file.";

// Gives each test its own scratch directory. A test writes its input files, calls run, and then
// compares the returned output, status and the files left behind.
class Dataconv : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/dataconv-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    std::error_code ec;
    // Permissions come back first: a test may have left the directory without write permission,
    // and its entries could not be removed then. The error code keeps a failed cleanup from
    // throwing.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
  }

  void write(const std::string& name, const Bytes& bytes) {
    std::ofstream f(dir / name, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened reads as empty, so a test expecting an empty file also has to ask
  // exists.
  Bytes read(const std::string& name) {
    std::ifstream f(dir / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  bool exists(const std::string& name) { return fs::exists(dir / name); }

  // Runs dataconv in the directory, as another user when `as_other` is set
  // (see run_unprivileged); returns its standard output and sets `status`
  // to its exit status. Its standard error goes to the test's.
  std::string run(const std::string& prefix = "") {
    // The prefix goes directly before the quoted program, so it applies to dataconv and not to the
    // cd. If the cd fails, the program is not started.
    std::string cmd = "cd '" + dir.string() + "' && " + prefix + "'" CORVANE_BIN_DIR "/dataconv'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns a wait status, not an exit code; anything but a normal exit becomes -1.
    int rc = pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }

  // Permission bits bind root only in part, so as root the run is made as
  // the user nobody, owning the directory and its files. False when that
  // cannot be done here.
  bool unprivileged_prefix(std::string& prefix) {
    // Without root the permission bits already bind, so the prefix stays empty and the run is an
    // ordinary one.
    if (geteuid() != 0) return true;
    if (access("/usr/bin/setpriv", X_OK) != 0) return false;
    std::error_code ec;
    if (chown(dir.c_str(), 65534, 65534) != 0) return false;
    // Only files that exist now change owner, so call this after the test has written its input.
    for (auto& e : fs::directory_iterator(dir, ec))
      if (chown(e.path().c_str(), 65534, 65534) != 0) return false;
    // The trailing space separates the prefix from the program name that run appends.
    prefix = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return true;
  }

  // Names of the files left in the directory (no temporaries may stay).
  std::string listing() {
    // Directory order is unspecified, so tests search this string or compare its length, never its
    // exact text.
    std::string names;
    for (auto& e : fs::directory_iterator(dir)) names += e.path().filename().string() + " ";
    return names;
  }

  fs::path dir;
  // -2 means that run has not been called yet, which differs from the -1 of an abnormal end.
  int status = -2;
};

TEST_F(Dataconv, EmptyGamesFileStillConvertsTheConfiguration) {
  write("GAMES.DAT", "");
  write("CORVANE.CFG", old_config(3, 4, 5));
  EXPECT_EQ(run(), CONFIG_STEP + DONE);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists("GAMES.DAT"));
  EXPECT_EQ(read("GAMES.DAT"), "");
  EXPECT_EQ(read("CORVANE.CFG"), new_config(3, 4, 5));
}

TEST_F(Dataconv, ThreeRecordsAndATailMapFieldByField) {
  // The 10 bytes at the end are no whole record: 166 bytes hold three records of 52, and the
  // output must be 3 x 98 = 294 bytes with the tail gone. The values 31999 and -1 show that both
  // bytes of a word are carried.
  Bytes games = old_game("Tradewars", 'T', 1, 31999, 18, 0) +
                old_game("Barren Moon", 'K', 0, 7, 0, 2) +  // 11-character title
                old_game("Lord", 'L', 0, -1, 99, 1) + Bytes(10, 'x');
  ASSERT_EQ(games.size(), 52u * 3 + 10);
  write("GAMES.DAT", games);
  write("CORVANE.CFG", old_config(0, 9, 1));

  EXPECT_EQ(run(), "\rProcessing game 1\rProcessing game 2\rProcessing game 3" + CONFIG_STEP + DONE);
  EXPECT_EQ(status, 0);
  Bytes out = read("GAMES.DAT");
  ASSERT_EQ(out.size(), 294u);
  EXPECT_EQ(out.substr(0, 98), new_game("Tradewars", 'T', 1, 31999, 18, 0));
  // Command K and three zero bytes, the title and zeros to 41 bytes, drop
  // type 2, menu set 1, lock 1, an all-zero file name.
  EXPECT_EQ(out.substr(98, 98), new_game("Barren Moon", 'K', 0, 7, 0, 2));
  EXPECT_EQ(out.substr(196, 98), new_game("Lord", 'L', 0, -1, 99, 1));
  EXPECT_EQ(read("CORVANE.CFG"), new_config(0, 9, 1));
  EXPECT_EQ(listing().find(".tmp"), std::string::npos) << listing();
}

TEST_F(Dataconv, ShortConfigurationReadsItsMissingTailAsZeros) {
  write("GAMES.DAT", old_game("One", 'O', 0, 0, 0, 0));
  // 100 bytes are the 81 of the header and 19 of the next field, enough for "Ann Sysop" and its
  // terminator. The later texts and all three words are missing.
  Bytes cfg = old_config(3, 4, 5).substr(0, 100);  // header and part of the sysop name
  write("CORVANE.CFG", cfg);
  EXPECT_EQ(run(), "\rProcessing game 1" + CONFIG_STEP + DONE);
  // Built by hand because new_config would fill in the missing texts. The ".\" is expected even
  // so, as it does not come from the old file.
  Bytes expect(252, '\0');
  std::memcpy(&expect[0], "   Old header", 13);
  std::memcpy(&expect[81], "Ann Sysop", 9);
  std::memcpy(&expect[165], ".\\", 2);
  EXPECT_EQ(read("CORVANE.CFG"), expect);
}

TEST_F(Dataconv, NoGamesFileChangesNothing) {
  write("CORVANE.CFG", old_config(1, 2, 3));
  // The run stops before the configuration step, so that step's line is absent and the old
  // configuration stays as it was.
  EXPECT_EQ(run(), "\nGames file not found....");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(exists("GAMES.DAT"));
  EXPECT_EQ(read("CORVANE.CFG"), old_config(1, 2, 3));
}

TEST_F(Dataconv, MissingConfigurationIsReportedAfterTheGamesAreConverted) {
  write("GAMES.DAT", old_game("One", 'O', 0, 5, 0, 0));
  EXPECT_EQ(run(), "\rProcessing game 1" + CONFIG_STEP + "\nError reading config file!");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read("GAMES.DAT"), new_game("One", 'O', 0, 5, 0, 0));
  EXPECT_FALSE(exists("CORVANE.CFG"));
}

TEST_F(Dataconv, ConfigurationThatCannotBeOpenedForUpdateIsReported) {
  write("GAMES.DAT", old_game("One", 'O', 0, 5, 0, 0));
  fs::create_directory(dir / "CORVANE.CFG");  // refuses an update open even to root
  EXPECT_EQ(run(), "\rProcessing game 1" + CONFIG_STEP + "\nError reading config file!");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_directory(dir / "CORVANE.CFG"));
}

TEST_F(Dataconv, ReadOnlyConfigurationIsReportedAndKept) {
  write("GAMES.DAT", old_game("One", 'O', 0, 5, 0, 0));
  write("CORVANE.CFG", old_config(1, 2, 3));
  std::string as_other;
  if (!unprivileged_prefix(as_other))
    GTEST_SKIP() << "root without setpriv: cannot drop the power to write read-only files";
  // Set only after the file is written and its owner changed; the directory stays writable, so the
  // games file can still be converted.
  fs::permissions(dir / "CORVANE.CFG", fs::perms::owner_read);
  EXPECT_EQ(run(as_other), "\rProcessing game 1" + CONFIG_STEP + "\nError reading config file!");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read("GAMES.DAT"), new_game("One", 'O', 0, 5, 0, 0));
  EXPECT_EQ(read("CORVANE.CFG"), old_config(1, 2, 3));
}

TEST_F(Dataconv, UnwritableDirectoryLeavesBothOldFilesWhole) {
  write("GAMES.DAT", old_game("One", 'O', 0, 5, 0, 0));
  write("CORVANE.CFG", old_config(1, 2, 3));
  std::string as_other;
  if (!unprivileged_prefix(as_other))
    GTEST_SKIP() << "root without setpriv: cannot drop the power to write read-only directories";
  // Files can still be found and read, but none can be created, renamed or removed in the
  // directory.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  // The progress line counts games processed, not saved: it appears here although GAMES.DAT keeps
  // its old bytes.
  EXPECT_EQ(run(as_other), "\rProcessing game 1" + CONFIG_STEP + "\nError reading config file!");
  EXPECT_EQ(status, 0);
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(read("GAMES.DAT"), old_game("One", 'O', 0, 5, 0, 0));
  EXPECT_EQ(read("CORVANE.CFG"), old_config(1, 2, 3));
  // Compares lengths because the order of names may vary; a leftover temporary would make the
  // listing longer.
  EXPECT_EQ(listing().size(), std::string("GAMES.DAT CORVANE.CFG ").size()) << listing();
}

TEST_F(Dataconv, MoreThanSeventyFiveRecordsConvertsTheFirstSeventyFive) {
  Bytes games, expect;
  std::string progress;
  // The title, command, played count and drop type vary with i, so a skipped, repeated or
  // misplaced record changes the expected bytes.
  for (int i = 0; i < 80; ++i) {
    std::string title = "Game " + std::to_string(i + 1);
    games += old_game(title, static_cast<char>('A' + i % 26), 0, i, 0, i % 3);
    if (i < 75) {
      expect += new_game(title, static_cast<char>('A' + i % 26), 0, i, 0, i % 3);
      progress += "\rProcessing game " + std::to_string(i + 1);
    }
  }
  write("GAMES.DAT", games);
  write("CORVANE.CFG", old_config(1, 2, 3));
  EXPECT_EQ(run(), progress + "\nThe games file holds 80 games; the first 75 were converted, 5 left out." +
                       CONFIG_STEP + DONE);
  EXPECT_EQ(read("GAMES.DAT"), expect);
}

TEST_F(Dataconv, LowerCaseNamesAreTheSameFiles) {
  write("games.dat", old_game("One", 'O', 0, 5, 0, 0));
  write("Corvane.Cfg", old_config(1, 2, 3));
  EXPECT_EQ(run(), "\rProcessing game 1" + CONFIG_STEP + DONE);
  EXPECT_EQ(read("games.dat"), new_game("One", 'O', 0, 5, 0, 0));
  EXPECT_EQ(read("Corvane.Cfg"), new_config(1, 2, 3));
  // The length also shows that no second file under the upper-case name was made beside the
  // original.
  EXPECT_EQ(listing().size(), std::string("games.dat Corvane.Cfg ").size()) << listing();
}

// Files already at 1.5 are refused before anything is written.
TEST_F(Dataconv, FilesAlreadyConvertedAreRefusedUntouched) {
  struct Case {
    const char* name;
    Bytes games;
    Bytes config;
    std::string out;
  };
  // 5 x 98 = 490 is no multiple of 52, so the size alone rules out the old layout.
  Bytes five_new;
  for (int i = 0; i < 5; ++i) five_new += new_game("New", 'N', 0, i, 0, 0);
  // 2548 bytes fit both layouts, so only the contents of the records can tell which one this is.
  Bytes ambiguous_new;  // 26 records of 98 bytes = 49 of 52
  for (int i = 0; i < 26; ++i) ambiguous_new += new_game("Same size", 'S', 0, i, 0, 0);
  const std::string refused = "\nNothing was converted.\n";
  // One file in the new layout is enough to refuse both. When both are new, each gets its line,
  // games first, and the refusal follows once.
  const Case cases[] = {
      {"config of 252 bytes", old_game("One", 'O', 0, 0, 0, 0), new_config(1, 2, 3),
       "\nCORVANE.CFG is already in the version 1.5 layout." + refused},
      {"config longer than 252", old_game("One", 'O', 0, 0, 0, 0), new_config(1, 2, 3) + "xx",
       "\nCORVANE.CFG is already in the version 1.5 layout." + refused},
      {"games of 5 x 98", five_new, old_config(1, 2, 3), "\nGAMES.DAT is already in the version 1.5 layout." + refused},
      {"games of 26 x 98 = 49 x 52", ambiguous_new, old_config(1, 2, 3),
       "\nGAMES.DAT is already in the version 1.5 layout." + refused},
      {"both", five_new, new_config(1, 2, 3),
       "\nGAMES.DAT is already in the version 1.5 layout."
       "\nCORVANE.CFG is already in the version 1.5 layout." +
           refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("GAMES.DAT", c.games);
    write("CORVANE.CFG", c.config);
    EXPECT_EQ(run(), c.out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read("GAMES.DAT"), c.games);
    EXPECT_EQ(read("CORVANE.CFG"), c.config);
  }
}

// The counterpart of the ambiguous case above. Read as a 98-byte record, the word at 53 falls on
// the letters "ld" of the second old title, far outside the range of a menu set.
TEST_F(Dataconv, OldFileOfAnAmbiguousSizeIsStillConverted) {
  Bytes games, expect;
  for (int i = 0; i < 49; ++i) {  // 49 x 52 = 26 x 98
    games += old_game("Old game", 'G', 0, i, 0, 0);
    expect += new_game("Old game", 'G', 0, i, 0, 0);
  }
  write("GAMES.DAT", games);
  write("CORVANE.CFG", old_config(1, 2, 3));
  std::string out = run();
  EXPECT_EQ(out.substr(out.size() - DONE.size()), DONE);
  EXPECT_EQ(read("GAMES.DAT"), expect);
}

TEST(LayoutCheck, SizesAndMenuSets) {
  // Room for the start of two 1.5 records, with the menu set at offset 53 of each. The calls pass
  // the file size, the leading bytes, and how many of those bytes there are.
  uint8_t head[98 * 2] = {};
  head[53] = 1;
  head[98 + 53] = 10;
  EXPECT_TRUE(convert::games_is_15(98, head, 98));
  EXPECT_FALSE(convert::games_is_15(0, head, 0));
  EXPECT_FALSE(convert::games_is_15(52, head, 52));
  EXPECT_FALSE(convert::games_is_15(99, head, 99));
  head[53] = 11;  // out of range: read as 1.0 only when the size allows both
  // 98 is no multiple of 52, so even a menu set of 11 leaves this 1.5; at 2548 bytes the same
  // value decides for 1.0.
  EXPECT_TRUE(convert::games_is_15(98, head, 98));
  EXPECT_FALSE(convert::games_is_15(2548, head, sizeof head));
  EXPECT_FALSE(convert::config_is_15(171));
  // The limit is exactly 252: one byte less still counts as an old file, however odd its length.
  EXPECT_FALSE(convert::config_is_15(251));
  EXPECT_TRUE(convert::config_is_15(252));
}

}  // namespace
