// The game editor through the fake keyboard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/editors/editor_fixture.h"
#include "host/data/game_table.h"
#include "host/editors/game_editor.h"
#include "tests/host/support/pause_watch.h"

namespace data_test {
namespace {

// Runs the host's game editor on scripted keys and checks the text it shows, the game table in
// memory and the bytes of the saved file. A test fills host::games and host::game_count, passes
// one string of keys to editor(), and then compares the returned text, the table and the file of
// 98-byte records. The constants below hold the editor's texts with their exact line breaks, since
// several tests compare whole screens. Table and count are globals, so a test that runs several
// cases sets them again before each run.
const std::string MENU = "\r\n\r\n\r\nA)dd, D)elete, E)dit, S)ort, Q)uit.\r\n: ";
const std::string CONTINUE = "\r\nContinue? (Y/N)\r\n: ";
const std::string RESERVED = "\r\nThat key is reserved for internal use only.\r\n";
const std::string FULL = "\r\n\r\nMaximum amount of online games exceeded.\r\n";

// Builds the line under the column titles from runs of single (0xC4) and double (0xCD) line glyphs
// of the DOS character set. The runs add up to 79 bytes, which the first test asserts so that a
// miscounted run is told apart from an editor fault.
std::string rule() {
  const std::string s = "\xC4", d = "\xCD";
  auto n = [](int count, const std::string& c) {
    std::string r;
    for (int i = 0; i < count; ++i) r += c;
    return r;
  };
  return s + n(2, d) + n(11, s) + n(22, d) + s + d + n(4, s) + n(2, d) + n(2, s) + n(2, d) + n(2, s) + n(2, d) +
         n(2, s) + n(2, d) + n(2, s) + d + n(8, s) + n(5, d) + n(4, s) + n(2, d) + s;
}

const std::string HEADER =
    "\r\n\r\n\r\n#  Description                      G TP    AG  KY  MS  LG Filename     Drop\r\n" + rule() + "\r\n";

class GameEditorTest : public EditorTest {
 protected:
  // Fills the table from slot 0 and sets the count to match, replacing what was there. Nothing is
  // written to disk, so a games file exists afterwards only if the editor saved one.
  void add_games(int count) {
    for (int i = 0; i < count; ++i) {
      std::string title = "Game " + std::to_string(i + 1);
      host::games[i] = make_game(title.c_str(), "G");
    }
    host::game_count = static_cast<int16_t>(count);
  }
  std::string titles() const {
    std::string t;
    for (int i = 0; i < host::game_count; ++i) t += std::string(host::games[i].title) + ";";
    return t;
  }
  // Walks the file in steps of 98 bytes, one record each. The title is the first field and ends at
  // its NUL, so reading a C string at the record's start yields it; an incomplete record at the
  // end is left out.
  std::string file_titles() const {
    std::string bytes = read_file(games_dat()), t;
    for (size_t at = 0; at + 98 <= bytes.size(); at += 98) t += std::string(bytes.c_str() + at) + ";";
    return t;
  }
  std::string editor(const std::string& keys) { return run(host::game_editor, keys); }
};

TEST_F(GameEditorTest, ListShowsHeaderRuleAndPaddedRows) {
  ASSERT_EQ(rule().size(), 79u);
  records::GameRecord g = make_game("Legend of the Red Dragon", "LRD");
  g.ansi_only = 1;
  g.times_played = 12;
  g.min_age = 18;
  g.menu_set = 2;
  g.drop_type = 1;
  std::strcpy(g.filename, "LORD.BAT");
  host::games[0] = g;
  records::GameRecord wide = make_game(std::string(40, 'T').c_str(), "W");
  wide.lock = 0;
  // An unknown number must be listed as "Unknown" instead of being used to pick a name.
  wide.drop_type = 7;  // not a type the editor makes
  std::strcpy(wide.filename, "A_VERY_LONG_NAME.BAT");
  host::games[1] = wide;
  host::game_count = 2;
  std::string seen = editor("Q");
  // Columns are padded but not cut: the 20-character file name runs past its column and pushes the
  // drop type to the right.
  EXPECT_EQ(seen, HEADER + "1  Legend of the Red Dragon         A 12    18  LRD 2   Y  LORD.BAT     Dorinfo\r\n" +
                      "2  " + std::string(40, 'T') + "   B 0     0   W   1   N  A_VERY_LONG_NAME.BAT Unknown\r\n" +
                      MENU + "Quit");
}

// The first page holds 22 rows and the later ones 21, so the questions come after rows 22, 43 (22
// + 21) and 64 (43 + 21). The newline in searches such as "\n22 " ties the number to the start of
// a row.
TEST_F(GameEditorTest, ListPausesAfterRows22And43And64) {
  add_games(64);
  std::string seen = editor("YYYQ");
  ASSERT_EQ(occurrences(seen, CONTINUE), 3);
  size_t first = seen.find(CONTINUE), second = seen.find(CONTINUE, first + 1), third = seen.find(CONTINUE, second + 1);
  EXPECT_LT(seen.find("\n22 "), first);
  EXPECT_GT(seen.find("\n23 "), first);
  EXPECT_LT(seen.find("\n43 "), second);
  EXPECT_GT(seen.find("\n44 "), second);
  EXPECT_LT(seen.find("\n64 "), third);  // asked even after the last game
  EXPECT_EQ(seen.substr(third + CONTINUE.size()), MENU + "Quit");

  seen = editor("NQ");
  EXPECT_EQ(occurrences(seen, CONTINUE), 1);
  EXPECT_EQ(seen.find("\n23 "), std::string::npos);
  // N ends the list, not the editor: the menu follows the question directly, without an echo of
  // the key.
  EXPECT_NE(seen.find(CONTINUE + MENU), std::string::npos);
}

TEST_F(GameEditorTest, SeventyThirdGameIsTheLast) {
  add_games(72);
  // With 72 games each list stops at row 22, and an N cuts it short. The keys are: N, A to add, Q
  // to leave the record, Y to keep it, N, A again, which is refused at 73 games, N, and Q to quit.
  std::string seen = editor("NAQYNANQ");
  EXPECT_EQ(host::game_count, 73);
  EXPECT_EQ(occurrences(seen, FULL), 1);
  EXPECT_EQ(fs::file_size(games_dat()), 73u * 98);
  EXPECT_STREQ(host::games[72].title, "*** New Game ***");
}

TEST_F(GameEditorTest, NewGameStartsFromTheDefaultsAndNoKeepsNothing) {
  // The first A adds a game and the second picks the title field; after the title, Q leaves the
  // record, N declines to keep it and the last Q quits.
  std::string seen = editor("AAChanged\rQNQ");
  EXPECT_EQ(host::game_count, 0);
  EXPECT_FALSE(fs::exists(games_dat()));
  const std::string fresh_screen =
      "\r\n\r\nGame Number: 1\r\n"
      "\r\nA) Game Title      : *** New Game ***"
      "\r\nB) Graphics        : BOTH"
      "\r\nC) Times Played    : 0"
      "\r\nD) Minimum Age     : 0"
      "\r\nE) Game Command    : !"
      "\r\nF) Drop File       : Chain Text"
      "\r\nG) Menu Set        : 1"
      "\r\nH) Filename        : "
      "\r\nI) Lock Game       : Yes"
      "\r\n\r\nBox (DOORS.CFG): own dir, NODE<n>, no network"
      "\r\n\r\nChange which? (Q=Quit)\r\n: ";
  // Position 0 means the output begins with these screens, with nothing before or between them.
  EXPECT_EQ(seen.find(HEADER + MENU + fresh_screen), 0u);
  EXPECT_NE(seen.find("\r\nPlease enter a new description.\r\n: Changed"), std::string::npos);
  EXPECT_NE(seen.find("\r\n\r\nKeep changes?\r\n: "), std::string::npos);

  // The next new game is the defaults again, and Yes keeps it.
  editor("AQYQ");
  ASSERT_EQ(host::game_count, 1);
  // Zeroed first, because the comparison below covers the whole record, including the bytes behind
  // each string's NUL.
  records::GameRecord expected{};
  std::strcpy(expected.title, "*** New Game ***");
  std::strcpy(expected.command, "!");
  expected.menu_set = 1;
  expected.lock = 1;
  EXPECT_EQ(read_file(games_dat()), std::string(reinterpret_cast<const char*>(&expected), 98));
}

// Each case starts from 5, 7, 1 and 4, four different values, so a change to the wrong field
// shows. The play count takes 0 to 31999, the age 0 to 99, the drop file 1 to 4 (stored one lower,
// so "3" gives 2) and the menu set 1 to 10. An empty answer counts as 0, which the first two
// accept and the others refuse. "65536" wraps to 0 in 16 bits and is accepted.
TEST_F(GameEditorTest, NumberFieldsTakeOnlyTheirRange) {
  struct Case {
    char key;
    const char* answer;
    int times_played, min_age, drop_type, menu_set;
  } cases[] = {
      {'C', "31999", 31999, 7, 1, 4}, {'C', "32000", 5, 7, 1, 4}, {'C', "-1", 5, 7, 1, 4},  {'C', "", 0, 7, 1, 4},
      {'C', " +12x", 12, 7, 1, 4},    {'C', "65536", 0, 7, 1, 4}, {'D', "99", 5, 99, 1, 4}, {'D', "100", 5, 7, 1, 4},
      {'D', "", 5, 0, 1, 4},          {'F', "0", 5, 7, 1, 4},     {'F', "5", 5, 7, 1, 4},   {'F', "3", 5, 7, 2, 4},
      {'F', "4", 5, 7, 3, 4},         {'F', "1", 5, 7, 0, 4},     {'G', "0", 5, 7, 1, 4},   {'G', "11", 5, 7, 1, 4},
      {'G', "10", 5, 7, 1, 10},       {'G', "", 5, 7, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.key) + " " + c.answer);
    records::GameRecord g = make_game("Edited", "ED");
    g.times_played = 5;
    g.min_age = 7;
    g.drop_type = 1;
    g.menu_set = 4;
    host::games[0] = g;
    host::game_count = 1;
    // The same closing keys serve accepted and refused answers, since a refusal goes back to the
    // record screen without asking again.
    editor(std::string("E1\r") + c.key + c.answer + "\rQYQ");
    EXPECT_EQ(host::games[0].times_played.get(), c.times_played);
    EXPECT_EQ(host::games[0].min_age.get(), c.min_age);
    EXPECT_EQ(host::games[0].drop_type.get(), c.drop_type);
    EXPECT_EQ(host::games[0].menu_set.get(), c.menu_set);
    EXPECT_EQ(read_file(games_dat()), std::string(reinterpret_cast<const char*>(&host::games[0]), 98));
  }
}

TEST_F(GameEditorTest, DropFileChoiceListAndPrompts) {
  host::games[0] = make_game("Edited", "ED");
  host::game_count = 1;
  // The stored number is one below the choice, so 2 must come back on the redrawn record screen as
  // "Door Info". That screen appears before the keep question, so the N does not matter here.
  std::string seen = editor("E1\rF2\rQNQ");
  EXPECT_NE(editor("E1\rF4\rQNQ").find("F) Drop File       : Door32"), std::string::npos);
  EXPECT_NE(seen.find("\r\n\r\n\r\n(1) Chain Text\r\n(2) Door Info\r\n(3) Door Sys\r\n(4) Door32"
                      "\r\n\r\nPlease enter the dropfile format for the game.\r\n: 2"),
            std::string::npos);
  EXPECT_NE(seen.find("F) Drop File       : Door Info"), std::string::npos);
}

TEST_F(GameEditorTest, TextFieldsAreCutAndEmptyAnswersKeepThem) {
  host::games[0] = make_game("Old title", "ED");
  std::strcpy(host::games[0].filename, "OLD.BAT");
  host::game_count = 1;
  const std::string title31 = "abcdefghijklmnopqrstuvwxyz01234";
  const std::string file31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.BAT_";
  // H follows the title at once, because the 31st character has already ended that answer. The
  // title then loses its last character, the "4", while the file name keeps all 31.
  editor("E1\rA" + title31 + "H" + file31 + "QYQ");  // 31 characters end the answer without CR
  EXPECT_EQ(std::string(host::games[0].title), title31.substr(0, 30));
  EXPECT_EQ(std::string(host::games[0].filename), file31);
  editor("E1\rA\rH\rQYQ");
  EXPECT_EQ(std::string(host::games[0].title), title31.substr(0, 30));
  EXPECT_EQ(std::string(host::games[0].filename), file31);
}

TEST_F(GameEditorTest, YesNoFieldsShowTheAnswerAndPause) {
  host::games[0] = make_game("Edited", "ED");
  host::game_count = 1;
  int64_t before = clock.monotonic_ms();
  std::string seen = editor("E1\rBxyIzNQYQ");  // other keys at the question are ignored
  EXPECT_EQ(host::games[0].ansi_only.get(), 1);
  EXPECT_EQ(host::games[0].lock.get(), 0);
  // Two answers at 500 ms each; the ignored keys x and z add no time.
  EXPECT_EQ(clock.monotonic_ms() - before, 1000);
  EXPECT_NE(seen.find("\r\nDoes this game require ANSI only graphics?\r\n: YES"), std::string::npos);
  EXPECT_NE(seen.find("\r\nLock this game when entered?\r\n: NO"), std::string::npos);
  EXPECT_NE(seen.find("B) Graphics        : ANSI"), std::string::npos);
  EXPECT_NE(seen.find("I) Lock Game       : No"), std::string::npos);
}

// Answers are stored in upper case. A command that is already in use is stored all the same, with
// a warning, and the search includes the edited game itself, so retyping "ab" reports game 1. A
// reserved key leaves the old command, even with another character behind it, as in ">x".
TEST_F(GameEditorTest, CommandRulesDuplicatesWarnReservedKeysRefuse) {
  struct Case {
    const char* answer;
    const char* stored;
    std::string message;
  } cases[] = {
      {"xyz", "XYZ", ""},
      {"ot", "OT", "\r\nThat command already belongs to game 2.\r\n"},
      {"ab", "AB", "\r\nThat command already belongs to game 1.\r\n"},  // its own
      {"q", "AB", RESERVED},
      {"Q", "AB", RESERVED},
      {"<", "AB", RESERVED},
      {">x", "AB", RESERVED},
      {"*", "AB", RESERVED},
      {"!", "!", ""},  // "!" may repeat: game 3 has it too
      {"", "AB", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    host::games[0] = make_game("First", "AB");
    host::games[1] = make_game("Second", "OT");
    host::games[2] = make_game("Hidden", "!");
    host::game_count = 3;
    int64_t before = clock.monotonic_ms();
    std::string answer = c.answer;
    // Three characters fill the answer and end it, so a CR is added only to shorter ones; after
    // "xyz" it would be a key too many.
    std::string seen = editor("E1\rE" + answer + (answer.size() < 3 ? "\r" : "") + "QNQ");
    // The keep question was answered N, yet the table in memory already holds the new command, so
    // this reads the table and not the file.
    EXPECT_STREQ(host::games[0].command, c.stored);
    EXPECT_NE(seen.find("\r\nPlease enter a new command for the game.\r\n: "), std::string::npos);
    if (c.message.empty()) {
      // Both messages begin with "That ", so one search rules out either.
      EXPECT_EQ(seen.find("That "), std::string::npos);
      EXPECT_EQ(clock.monotonic_ms() - before, 0);
    } else {
      EXPECT_EQ(occurrences(seen, c.message), 1);
      EXPECT_EQ(clock.monotonic_ms() - before, 2000);
    }
  }
}

// The editor's warnings and answers are on the local screen while it
// pauses after them: every pause draws the screen first.
TEST_F(GameEditorTest, EveryPauseDrawsTheLocalScreenFirst) {
  struct Case {
    const char* name;
    const char* keys;
    std::vector<int> pauses;
  } cases[] = {
      {"duplicate command", "E1\rEab\rQNQ", {2000}},
      {"reserved key", "E1\rEq\rQNQ", {2000}},
      {"yes/no answers", "E1\rByInQNQ", {500, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::games[0] = make_game("First", "AB");
    host::game_count = 1;
    // Made anew for each case, so its list of pauses starts empty; at the end of the loop body it
    // puts the fixture's own clock and screen back in use.
    test_support::PauseWatch watch(clock, *screen);
    editor(c.keys);
    std::vector<int> lengths;
    for (const auto& p : watch.pauses) {
      lengths.push_back(p.ms);
      EXPECT_FALSE(p.undrawn) << "pause of " << p.ms << " ms";
    }
    EXPECT_EQ(lengths, c.pauses);
  }
}

TEST_F(GameEditorTest, DeleteMovesTheLaterGamesUp) {
  const char* names[] = {"One", "Two", "Three", "Four"};
  for (int i = 0; i < 4; ++i) host::games[i] = make_game(names[i], "X");
  host::game_count = 4;
  // There is no Q at the end: the script runs out after the Y, the line drops and the editor ends,
  // with the deletion already saved.
  std::string seen = editor("D2\rY");
  EXPECT_NE(seen.find("\r\n\r\nDelete which game?\r\n: 2\r\n\r\nDelete Two? \r\n: Yes!"), std::string::npos);
  EXPECT_EQ(titles(), "One;Three;Four;");
  EXPECT_EQ(file_titles(), "One;Three;Four;");

  seen = editor("D1\rND9\rD0\rQ");
  EXPECT_NE(seen.find("Delete One? \r\n: Nope!"), std::string::npos);
  EXPECT_EQ(occurrences(seen, "Delete which game?"), 3);
  // Only the confirmation has a blank after its question mark, so this counts confirmations: game
  // 1 gets one, while 9 and 0 are turned away before it.
  EXPECT_EQ(occurrences(seen, "? \r\n: "), 1);
  EXPECT_EQ(titles(), "One;Three;Four;");
}

TEST_F(GameEditorTest, DeleteOnAnEmptyTableRemovesTheFile) {
  // The file holds two records' worth of filler while the table is empty, so D has something to
  // remove. It asks for no number, and the list and menu simply come again.
  write_file(games_dat(), std::string(98 * 2, 'x'));
  std::string seen = editor("DQ");
  EXPECT_FALSE(fs::exists(games_dat()));
  EXPECT_EQ(seen, HEADER + MENU + HEADER + MENU + "Quit");
}

TEST_F(GameEditorTest, SortIsStableAndBlindToCase) {
  host::games[0] = make_game("b", "1");
  host::games[1] = make_game("A", "2");
  host::games[2] = make_game("a", "3");
  // 0xE9 is 233 unsigned and sorts last; as a signed char it would be -23 and sort first.
  host::games[3] = make_game("\xE9t\xE9", "4");  // above every letter, compared unsigned
  host::games[4] = make_game("Zed", "5");
  host::games[5] = make_game("ab", "6");
  host::game_count = 6;
  editor("SQ");
  std::string order;
  for (int i = 0; i < 6; ++i) order += host::games[i].command;
  // Each command is the game's starting position, so the string shows where every game went: A (2)
  // stays ahead of a (3) because equal titles keep their order, then ab (6), b (1), Zed (5) and
  // the accented title (4).
  EXPECT_EQ(order, "236154");
  EXPECT_EQ(file_titles(), "A;a;ab;b;Zed;\xE9t\xE9;");
}

TEST_F(GameEditorTest, SortSavesEvenASingleGame) {
  host::games[0] = make_game("Only", "O");
  host::game_count = 1;
  editor("SQ");
  // The scratch directory starts without a games file, so its size of one record shows that S
  // wrote it.
  EXPECT_EQ(fs::file_size(games_dat()), 98u);
}

TEST_F(GameEditorTest, ModifyTakesOnlyAGameInTheTable) {
  std::string seen = editor("EQ");
  EXPECT_EQ(seen.find("Modify which game?"), std::string::npos);  // empty table
  add_games(2);
  // 0 and 3 lie just outside a table of two games: each gets the question but no record screen,
  // and only 2 opens one.
  seen = editor("E0\rE3\rE2\rQNQ");
  EXPECT_EQ(occurrences(seen, "\r\n\r\nModify which game?\r\n: "), 3);
  EXPECT_EQ(occurrences(seen, "Game Number: "), 1);
  EXPECT_NE(seen.find("Game Number: 2\r\n"), std::string::npos);
}

TEST_F(GameEditorTest, HiddenKeyTWritesDoorSys) {
  // The drop file goes into the node's directory, which has to be there before the key is pressed.
  fs::create_directory(dir_ / "NODE1");
  std::string seen = editor("TQ");
  std::string door = read_file(dir_ / "NODE1/DOOR.SYS");
  EXPECT_EQ(occurrences(door, "\r\n"), 50);
  // Zeroed, so that a failed stat leaves mode 0 and the check for owner-only access fails.
  struct stat st {};
  ::stat((dir_ / "NODE1/DOOR.SYS").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(seen.find("T)"), std::string::npos);
}

TEST_F(GameEditorTest, LostCarrierInTheRecordEditorSavesNothing) {
  // The first A adds, the second picks the title, and the rest is the new title. The game was
  // never confirmed with Y, so neither the count nor the disk may show it.
  editor("AAA new game\r");  // the line drops at the next key wait
  EXPECT_EQ(host::game_count, 0);
  EXPECT_FALSE(fs::exists(games_dat()));
}

}  // namespace
}  // namespace data_test
