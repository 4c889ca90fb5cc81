/*
 * Checks the block of "NAME: value" lines, each closed by CR, that is built for the host from a
 * user record, a line record and today's date. The fixture fills both records with known values; a
 * test changes a few fields, calls block() to build and split the text again, and looks at lines
 * by index. The indexes follow the order spelled out in the first test, so moving a line in the
 * block shifts the checks in the others. The last test covers the reading of user numbers on its
 * own.
 */
#include "link/user_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pellomir {
namespace {

// Splits at each CR and leaves the CR out. Text after the last CR is not returned but fails the
// check on start, so an unfinished block can't pass as a complete one.
std::vector<std::string> lines_of(const std::string& block) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\r') {
      out.push_back(block.substr(start, i - start));
      start = i + 1;
    }
  }
  EXPECT_EQ(start, block.size()) << "the block ends with CR";
  return out;
}

// Fills the field like a record does: zeros after a short text, but no terminator when the text is
// N characters or longer, which is then cut.
template <size_t N>
void put_text(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(std::strlen(text), N));
}

struct BlockFixture : ::testing::Test {
  bbs::UserRecord user{};
  bbs::LineRecord line{};
  platform::LocalTime today{2026, 12, 22, 13, 5, 9};

  BlockFixture() {
    std::memset(&user, 0, sizeof user);
    std::memset(&line, 0, sizeof line);
    put_text(user.name, "Ann Smith");
    put_text(user.realname, "Ann Q. Smith");
    put_text(user.city, "Springfield");
    put_text(user.state, "OR");
    put_text(user.homephone, "555-1234");
    put_text(user.password, "secret");
    // 1157 is 9 * 128 + 5; it is shown as "9:5", without leading zeros.
    user.lastlogon_time = 1157;  // 9:05
    user.expires = 43801;        // 2 December 2019
    user.birthdate = 29387;      // 15 June 1980
    user.linelength = 80;
    // Above the signed 32-bit range, so the count has to be printed unsigned; the credits below
    // must come out signed.
    user.logons.set(4000000000u);
    user.level = -5;
    user.flags.set(0x20);
    put_text(user.usernumber, "#0042");
    put_text(user.comment, "likes doors");
    user.sex = 1;
    user.lastlogon = 36526;  // 1 January 2000
    put_text(user.dataphone, "555-9876");
    user.screenlines = 24;
    user.credits.set(static_cast<uint32_t>(-1234));
    line.minutes_left = 42;
    line.graphics = 1;
  }
  std::vector<std::string> block() { return lines_of(build_user_block(user, line, today)); }
};

TEST_F(BlockFixture, TwentyFiveLinesInOrder) {
  // AGE is whole days divided by 365: 46378 - 29387 = 16991, which gives 46. The "#" and the
  // leading zeros of the user number are gone, and level and credits keep their minus sign.
  const std::vector<std::string> expected = {
      "USERNAME: Ann Smith",
      "CITY: Springfield",
      "STATE: OR",
      "TIME: 42",
      "LEVEL: -5",
      "AGE: 46",
      "SEX: M",
      "LASTLOGON: 01/01/00",
      "LINELENGTH: 80",
      "SCREENLINES: 24",
      "SYSOPSTATS: 1",
      "SUBOPSTATS: 0",
      "GRAPHICS: 1",
      "USERNUMBER: 42",
      "REALNAME: Ann Q. Smith",
      "HOMEPHONE: 555-1234",
      "DATAPHONE: 555-9876",
      "USERPASSWORD: secret",
      "LOGONS: 4000000000",
      "LASTLOGONTIME: 9:5",
      "CREDITS: -1234",
      "BIRTHDATE: 06/15/80",
      "EXPIRES: 12/02/19",
      "COMMENT: likes doors",
      "END:",
  };
  EXPECT_EQ(block(), expected);
}

// A game asked for by its command comes as a DOOR line just before END,
// cut to its field like any text, and never with a CR of its own.
TEST_F(BlockFixture, GameAskedForByCommandComesBeforeTheEnd) {
  put_text(user.door, "LRD");
  std::vector<std::string> lines = block();
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[24], "DOOR: LRD");
  EXPECT_EQ(lines[25], "END:");
  // All 16 bytes are now used and there is no terminator, so reading has to stop at the field's
  // size. The CR becomes a space, which leaves "G", a space and 14 more.
  std::memset(user.door, 'G', sizeof user.door);
  user.door[1] = '\r';
  lines = block();
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[24], "DOOR: G " + std::string(14, 'G'));
}

TEST_F(BlockFixture, NoMinutesLimitIsSentAs999) {
  line.minutes_left = 0;
  EXPECT_EQ(block()[3], "TIME: 999");
}

// A day number of 0 is replaced by today only when a date is shown. The age still counts from day
// 0, hence 127 beside a birth date of today.
TEST_F(BlockFixture, DayNumberZeroShowsToday) {
  user.lastlogon = 0;
  user.birthdate = 0;
  user.expires = 0;
  auto b = block();
  EXPECT_EQ(b[7], "LASTLOGON: 12/22/26");
  EXPECT_EQ(b[21], "BIRTHDATE: 12/22/26");
  EXPECT_EQ(b[22], "EXPIRES: 12/22/26");
  EXPECT_EQ(b[5], "AGE: 127");  // today's day number 46378 / 365
}

TEST_F(BlockFixture, DatesAcrossTheCalendar) {
  struct Case {
    uint16_t day;
    const char* shown;
  };
  // Day 1 is 1 January 1900, and day 60 is a 29 February that 1900 did not have; the numbering
  // counts it, so later days depend on it. Two-digit years make day 1 and day 36526 look the same.
  const Case cases[] = {{1, "01/01/00"},     {60, "02/29/00"},    {61, "03/01/00"},
                        {36526, "01/01/00"}, {43801, "12/02/19"}, {65535, "06/04/79"}};
  for (const auto& c : cases) {
    user.expires = c.day;
    EXPECT_EQ(block()[22], std::string("EXPIRES: ") + c.shown) << c.day;
  }
}

TEST_F(BlockFixture, AgeIsTakenModulo65536) {
  // The subtraction is done in 16 unsigned bits, and 65535 / 365 gives 179.
  user.birthdate = 46379;  // tomorrow: the difference wraps to 65535
  EXPECT_EQ(block()[5], "AGE: 179");
  user.birthdate = 46378 - 365 * 30;
  EXPECT_EQ(block()[5], "AGE: 30");
  // One day short of 30 * 365 days is still 29. Leap days are not allowed for, so the age can
  // change some days before the real birthday.
  user.birthdate = 46378 - 365 * 30 + 1;
  EXPECT_EQ(block()[5], "AGE: 29");
}

// Bit 0x20 drives SYSOPSTATS and bit 0x10 SUBOPSTATS, each on its own; other bits being set must
// not disturb either.
TEST_F(BlockFixture, FlagBitsAndSex) {
  user.flags.set(0x10);
  user.sex = 2;
  auto b = block();
  EXPECT_EQ(b[6], "SEX: F");
  EXPECT_EQ(b[10], "SYSOPSTATS: 0");
  EXPECT_EQ(b[11], "SUBOPSTATS: 1");
  user.flags.set(0xFFFFFFFFu);
  b = block();
  EXPECT_EQ(b[10], "SYSOPSTATS: 1");
  EXPECT_EQ(b[11], "SUBOPSTATS: 1");
}

TEST_F(BlockFixture, TextsFillingTheirFieldsStopAtTheFieldEnd) {
  // None of these fields has a terminator left, so a reader that relied on one would run on into
  // whatever follows the field in the record.
  std::memset(user.name, 'N', sizeof user.name);
  std::memset(user.realname, 'R', sizeof user.realname);
  std::memset(user.city, 'C', sizeof user.city);
  std::memset(user.state, 'S', sizeof user.state);
  std::memset(user.homephone, 'H', sizeof user.homephone);
  std::memset(user.password, 'P', sizeof user.password);
  std::memset(user.comment, 'M', sizeof user.comment);
  std::memset(user.dataphone, 'D', sizeof user.dataphone);
  std::memset(user.usernumber, '9', sizeof user.usernumber);
  auto b = block();
  ASSERT_EQ(b.size(), 25u);
  EXPECT_EQ(b[0], "USERNAME: " + std::string(32, 'N'));
  EXPECT_EQ(b[1], "CITY: " + std::string(22, 'C'));
  EXPECT_EQ(b[2], "STATE: " + std::string(28, 'S'));
  EXPECT_EQ(b[13], "USERNUMBER: -7169");  // 9999999999 modulo 65536, as a signed 16-bit value
  EXPECT_EQ(b[14], "REALNAME: " + std::string(64, 'R'));
  EXPECT_EQ(b[15], "HOMEPHONE: " + std::string(16, 'H'));
  EXPECT_EQ(b[16], "DATAPHONE: " + std::string(16, 'D'));
  EXPECT_EQ(b[17], "USERPASSWORD: " + std::string(16, 'P'));
  EXPECT_EQ(b[23], "COMMENT: " + std::string(32, 'M'));
}

TEST_F(BlockFixture, TextsCannotAddLinesOrRubOutThemselves) {
  // A CR in a BBS text would give the host a line of the user's making.
  put_text(user.comment, "hi\rTIME: 9999\rAGE: 99");
  put_text(user.city, "Spring\b\b\bfield");
  std::vector<std::string> b = block();
  ASSERT_EQ(b.size(), 25u);
  // Each control character is replaced by one space, so the text keeps its length: three
  // backspaces give three spaces.
  EXPECT_EQ(b[1], "CITY: Spring   field");
  EXPECT_EQ(b[3], "TIME: 42");
  EXPECT_EQ(b[23], "COMMENT: hi TIME: 9999 AGE: 99");
}

TEST(UserNumber, Readings) {
  struct Case {
    const char* text;
    int16_t number;
  };
  // The first run of digits counts and what stands before or after it is ignored, so the minus in
  // "u-7" is no sign. No digits give 0. Larger values wrap to 16 signed bits: 40000 - 65536 =
  // -25536.
  const Case cases[] = {
      {"#0042", 42},
      {"42", 42},
      {"", 0},
      {"none", 0},
      {"12ab34", 12},
      {"u-7", 7},
      {"32767", 32767},
      {"40000", -25536},
      {"#\0"
       "12",
       0},
  };
  for (const auto& c : cases) {
    char field[10] = {};
    std::memcpy(field, c.text, std::min<size_t>(std::strlen(c.text) + 1, sizeof field));
    EXPECT_EQ(read_user_number(field, sizeof field), c.number) << c.text;
  }
  // No terminator, and the number touches the end of the field: the size alone must stop the
  // reading.
  const char full[10] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', '1', '2'};
  EXPECT_EQ(read_user_number(full, sizeof full), 12);
}

}  // namespace
}  // namespace pellomir
