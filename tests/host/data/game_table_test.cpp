// GAMES.DAT in and out of the game table.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/support/data_fixture.h"
#include "host/data/game_table.h"
#include "platform/critical.h"

namespace data_test {
namespace {

// Bytes that differ in every record and position, so a record read from the
// wrong place or cut short shows.
std::string patterned_records(size_t count, size_t extra = 0) {
  std::string bytes(count * records::GAME_RECORD_SIZE + extra, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 98) & 0xFF);
  return bytes;
}

std::string table_bytes(int count) {
  return std::string(reinterpret_cast<const char*>(host::games), static_cast<size_t>(count) * 98);
}

class GameTableTest : public DataTest {
 protected:
  fs::path games_dat() const { return dir_ / "GAMES.DAT"; }
};

TEST_F(GameTableTest, MissingFileGivesAnEmptyTableAndSavingItCreatesAnEmptyFile) {
  host::game_count = 9;
  host::load_games();
  EXPECT_EQ(host::game_count, 0);
  host::save_games();
  ASSERT_TRUE(fs::exists(games_dat()));
  EXPECT_EQ(fs::file_size(games_dat()), 0u);
}

// More records than the table holds: the first 75 are loaded and one
// line on standard error says the rest will not be saved.
TEST_F(GameTableTest, CountComesFromWholeRecordsUpToTheTableSize) {
  struct Case {
    size_t records, extra;
    int expected;
    std::string warning;
  } cases[] = {
      {0, 0, 0, ""},
      {5, 40, 5, ""},
      {0, 97, 0, ""},
      {75, 0, 75, ""},
      {75, 97, 75, ""},
      {76, 0, 75,
       "corvane: GAMES.DAT holds 76 games; only the first 75 are loaded, and the next save "
       "keeps only those 75\n"},
      {200, 0, 75,
       "corvane: GAMES.DAT holds 200 games; only the first 75 are loaded, and the next save "
       "keeps only those 75\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records * 98 + c.extra);
    std::string bytes = patterned_records(c.records, c.extra);
    write_file(games_dat(), bytes);
    std::memset(host::games, 0, sizeof host::games);
    testing::internal::CaptureStderr();
    host::load_games();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    ASSERT_EQ(host::game_count, c.expected);
    EXPECT_EQ(table_bytes(c.expected), bytes.substr(0, static_cast<size_t>(c.expected) * 98));
  }
}

TEST_F(GameTableTest, SavedFileLoadsBackByteForByte) {
  std::string bytes = patterned_records(7);
  write_file(games_dat(), bytes);
  host::load_games();
  ASSERT_EQ(host::game_count, 7);
  fs::remove(games_dat());
  host::save_games();
  EXPECT_EQ(read_file(games_dat()), bytes);
  std::memset(host::games, 0, sizeof host::games);
  host::load_games();
  EXPECT_EQ(host::game_count, 7);
  EXPECT_EQ(table_bytes(7), bytes);
}

TEST_F(GameTableTest, SaveReplacesTheWholeFileWithOnlyTheRecordsInUse) {
  write_file(games_dat(), patterned_records(10));
  host::load_games();
  host::game_count = 3;
  host::save_games();
  EXPECT_EQ(read_file(games_dat()), patterned_records(10).substr(0, 3 * 98));
  // Nothing is left beside it from the replacement.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += (e.path().filename() != "GAMES.DAT");
  EXPECT_EQ(entries, 0);
}

TEST_F(GameTableTest, FileThatCannotBeReadGivesAnEmptyTable) {
  // A directory in GAMES.DAT's place has a size but no records to read.
  fs::create_directory(games_dat());
  host::game_count = 4;
  host::load_games();
  EXPECT_EQ(host::game_count, 0);
}

TEST_F(GameTableTest, NameOfGamesFileIsMatchedWithoutRegardToCase) {
  write_file(dir_ / "games.dat", patterned_records(2));
  host::load_games();
  EXPECT_EQ(host::game_count, 2);
}

TEST_F(GameTableTest, EveryLoadAndSaveIsBracketedByTheCriticalRegion) {
  host::desqview = true;
  int begins = platform::critical_begins(), ends = platform::critical_ends();
  host::load_games();  // missing file
  write_file(games_dat(), patterned_records(1));
  host::load_games();
  host::save_games();
  fs::remove(games_dat());
  fs::create_directory(games_dat());
  host::save_games();  // cannot be replaced
  EXPECT_EQ(platform::critical_begins() - begins, 4);
  EXPECT_EQ(platform::critical_ends() - ends, 4);
}

// Three games as a node loads them, with their counts.
std::string three_games(int16_t a, int16_t b, int16_t c) {
  std::string bytes;
  const char* titles[] = {"Alpha", "Bravo", "Charlie"};
  int16_t counts[] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    records::GameRecord g{};
    std::strcpy(g.title, titles[i]);
    std::strcpy(g.command, std::string(1, static_cast<char>('A' + i)).c_str());
    g.times_played = counts[i];
    g.menu_set = 1;
    bytes.append(reinterpret_cast<const char*>(&g), sizeof g);
  }
  return bytes;
}

int16_t count_in(const std::string& bytes, size_t record) {
  records::GameRecord g{};
  std::memcpy(&g, bytes.data() + record * 98, sizeof g);
  return g.times_played.get();
}

// A play is added to the counts as GAMES.DAT holds them now, so plays other
// nodes saved since this node loaded the table are kept, and this node's
// table takes them in.
TEST_F(GameTableTest, APlayIsCountedIntoTheTableAsOtherNodesLeftIt) {
  write_file(games_dat(), three_games(10, 20, 30));
  host::load_games();
  write_file(games_dat(), three_games(12, 25, 30));  // another node's plays
  host::desqview = true;
  int begins = platform::critical_begins();
  EXPECT_TRUE(host::save_play(1));
  EXPECT_EQ(platform::critical_begins() - begins, 1);
  EXPECT_EQ(read_file(games_dat()), three_games(12, 26, 30));
  EXPECT_EQ(table_bytes(3), three_games(12, 26, 30));
  EXPECT_TRUE(host::save_play(1));
  EXPECT_TRUE(host::save_play(0));
  EXPECT_EQ(read_file(games_dat()), three_games(13, 27, 30));
}

// Another node's editor moved the game, or changed or deleted it: the play
// is counted where the game lies now, or not written over the edit.
TEST_F(GameTableTest, APlayFollowsAMovedGameAndLeavesAnEditAlone) {
  write_file(games_dat(), three_games(10, 20, 30));
  host::load_games();
  std::string on_disk = three_games(10, 20, 30);
  std::string sorted = on_disk.substr(196, 98) + on_disk.substr(0, 196);  // Charlie, Alpha, Bravo
  write_file(games_dat(), sorted);
  EXPECT_TRUE(host::save_play(0));  // Alpha, now second
  std::string after = read_file(games_dat());
  EXPECT_EQ(count_in(after, 1), 11);
  EXPECT_EQ(after.substr(0, 98), sorted.substr(0, 98));
  EXPECT_EQ(after.substr(196), sorted.substr(196));

  std::string edited = three_games(10, 20, 30);
  edited[98 + 1] = 'X';  // Bravo retitled on another node
  write_file(games_dat(), edited);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host::save_play(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(games_dat()), edited);
  EXPECT_EQ(host::games[1].times_played.get(), 21);  // counted here only
  EXPECT_NE(err.find("\"Bravo\" is no longer in GAMES.DAT"), std::string::npos) << err;

  fs::remove(games_dat());  // no table on disk: this node's is saved
  EXPECT_TRUE(host::save_play(2));
  EXPECT_EQ(count_in(read_file(games_dat()), 2), 31);
  EXPECT_FALSE(host::save_play(3));  // no such game
}

TEST_F(GameTableTest, FileSizeOfMissingFileIsZero) {
  write_file(dir_ / "SIZED.BIN", std::string(1234, 'x'));
  EXPECT_EQ(host::file_size((dir_.string() + "/sized.bin").c_str()), 1234u);
  EXPECT_EQ(host::file_size((dir_.string() + "/NOPE.BIN").c_str()), 0u);
}

TEST(DropTypeNames, LongAndShortNamesAndUnknown) {
  EXPECT_STREQ(host::drop_type_name(0), "Chain Text");
  EXPECT_STREQ(host::drop_type_name(1), "Door Info");
  EXPECT_STREQ(host::drop_type_name(2), "Door Sys");
  EXPECT_STREQ(host::drop_type_name(3), "Door32");
  EXPECT_STREQ(host::drop_type_name(4), "Unknown");
  EXPECT_STREQ(host::drop_type_name(-1), "Unknown");
  EXPECT_STREQ(host::drop_type_short_names[0], "Chain");
  EXPECT_STREQ(host::drop_type_short_names[1], "Dorinfo");
  EXPECT_STREQ(host::drop_type_short_names[2], "DoorSys");
  EXPECT_STREQ(host::drop_type_short_names[3], "Door32");
}

}  // namespace
}  // namespace data_test
