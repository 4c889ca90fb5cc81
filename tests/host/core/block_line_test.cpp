// One line of the user-information block into the Caller record.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "host/core/caller_info.h"

namespace {

using host::CallerRecord;

CallerRecord fresh() {
  host::reset_caller();
  return host::caller;
}

TEST(CallerRecord, StartsWithTime999AndEverythingElseEmpty) {
  CallerRecord r = fresh();
  EXPECT_EQ(r.time, 999);
  CallerRecord zero;
  std::memset(&zero, 0, sizeof zero);
  zero.time = 999;
  // Every byte, as the zeroed record has it: too many fields to name one by one.
  EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);  // NOLINT(bugprone-suspicious-memory-comparison)
}

struct TextCase {
  const char* line;
  std::string expected;
};

TEST(BlockLine, TextValues) {
  const std::string long_value(60, 'n');
  const TextCase cases[] = {
      {"USERNAME: Joe Caller", "Joe Caller"},
      {"username: joe", "joe"},  // keys in any case
      {"UsErNaMe: Mixed", "Mixed"},
      {"USERNAME:Joe", "oe"},  // no blank: the first character is lost
      {"USERNAME:", ""},       // ends before the value
      {"USERNAME: ", ""},
      {"USERNAME: \xFF\xFE\x80", "\xFF\xFE\x80"},  // the PC's own characters stay
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.line);
    CallerRecord r = fresh();
    EXPECT_FALSE(host::store_block_line(r, c.line));
    EXPECT_EQ(std::string(r.username), c.expected);
  }
  CallerRecord r = fresh();
  host::store_block_line(r, ("USERNAME: " + long_value).c_str());
  EXPECT_EQ(std::string(r.username), long_value.substr(0, 31));
  host::store_block_line(r, ("STATE: " + long_value).c_str());
  EXPECT_EQ(std::string(r.state), long_value.substr(0, 41));
  host::store_block_line(r, ("USERPASSWORD: " + long_value).c_str());
  EXPECT_EQ(std::string(r.userpassword), long_value.substr(0, 12));
  // The fields around a cut text are untouched.
  EXPECT_EQ(r.time, 999);
  EXPECT_EQ(r.city[0], 0);
}

TEST(BlockLine, EveryKeyReachesItsField) {
  CallerRecord r = fresh();
  const char* block[] = {
      "USERNAME: Joe Caller",
      "CITY: Springfield",
      "STATE: IL",
      "TIME: 45",
      "LEVEL: 100",
      "AGE: 33",
      "SEX: M",
      "LASTLOGON: 12/20/26",
      "LINELENGTH: 80",
      "SCREENLINES: 24",
      "SYSOPSTATS: 1",
      "SUBOPSTATS: 1",
      "GRAPHICS: 1",
      "USERNUMBER: 42",
      "REALNAME: Joseph",
      "HOMEPHONE: 555-1234",
      "DATAPHONE: 555-4321",
      "USERPASSWORD: SECRET",
      "LOGONS: 1234",
      "LASTLOGONTIME: 9:5",
      "CREDITS: -50",
      "BIRTHDATE: 07/04/93",
      "EXPIRES: 01/01/27",
      "SYSOPNAME: Big Boss",
      "COMMENT: Hello",
      "DOOR: lrd",
  };
  for (const char* line : block) EXPECT_FALSE(host::store_block_line(r, line)) << line;
  EXPECT_STREQ(r.username, "Joe Caller");
  EXPECT_STREQ(r.city, "Springfield");
  EXPECT_STREQ(r.state, "IL");
  EXPECT_EQ(r.time, 45);
  EXPECT_EQ(r.level, 100);
  EXPECT_EQ(r.age, 33);
  EXPECT_EQ(r.sex, 'M');
  EXPECT_STREQ(r.lastlogon, "12/20/26");
  EXPECT_EQ(r.linelength, 80);
  EXPECT_EQ(r.screenlines, 24);
  EXPECT_EQ(r.sysopstats, 1);
  EXPECT_EQ(r.subopstats, 1);
  EXPECT_EQ(r.graphics, 1);
  EXPECT_EQ(r.usernumber, 42);
  EXPECT_STREQ(r.realname, "Joseph");
  EXPECT_STREQ(r.homephone, "555-1234");
  EXPECT_STREQ(r.dataphone, "555-4321");
  EXPECT_STREQ(r.userpassword, "SECRET");
  EXPECT_EQ(r.logons, 1234u);
  EXPECT_STREQ(r.lastlogontime, "9:5");  // not taken by the shorter LASTLOGON key
  EXPECT_EQ(r.credits, -50);
  EXPECT_STREQ(r.birthdate, "07/04/93");
  EXPECT_STREQ(r.expires, "01/01/27");
  EXPECT_STREQ(r.sysopname, "Big Boss");
  EXPECT_STREQ(r.comment, "Hello");
  EXPECT_STREQ(r.door, "lrd");
}

TEST(BlockLine, NumbersAreKeptToTheFieldWidth) {
  struct Case {
    const char* line;
    int16_t time;
  } cases[] = {
      {"TIME: 45", 45},
      {"TIME: -5", -5},
      {"TIME:    +12 minutes", 12},  // blanks and a sign, digits up to a non-digit
      {"TIME: \t7", 7},
      {"TIME: abc", 0},
      {"TIME: - 5", 0},
      {"TIME:", 0},
      {"TIME:45", 5},  // no blank: the first digit is lost
      {"TIME: 32767", 32767},
      {"TIME: 32768", -32768},
      {"TIME: 70000", 4464},  // low 16 bits
      {"TIME: 99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CallerRecord r = fresh();
    host::store_block_line(r, c.line);
    EXPECT_EQ(r.time, c.time);
  }

  CallerRecord r = fresh();
  host::store_block_line(r, "LOGONS: 4294967295");
  EXPECT_EQ(r.logons, 4294967295u);
  host::store_block_line(r, "LOGONS: 4294967296");
  EXPECT_EQ(r.logons, 0u);
  host::store_block_line(r, "LOGONS:17");  // the value starts after the colon
  EXPECT_EQ(r.logons, 17u);
  host::store_block_line(r, "LOGONS- 8");  // the colon is not compared
  EXPECT_EQ(r.logons, 8u);
  host::store_block_line(r, "CREDITS: -2147483648");
  EXPECT_EQ(r.credits, INT32_MIN);
  host::store_block_line(r, "CREDITS: 2147483648");
  EXPECT_EQ(r.credits, INT32_MIN);
  host::store_block_line(r, "GRAPHICS: 257");
  EXPECT_EQ(r.graphics, 1);
  host::store_block_line(r, "GRAPHICS: -1");
  EXPECT_EQ(r.graphics, 255);
}

TEST(BlockLine, SexIsTheCharacterAtPositionFive) {
  struct Case {
    const char* line;
    char sex;
  } cases[] = {{"SEX: M", 'M'}, {"SEX: female", 'f'}, {"SEX:F", 0}, {"SEX:", 0}, {"SEX: ", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CallerRecord r = fresh();
    r.sex = 'x';
    host::store_block_line(r, c.line);
    EXPECT_EQ(r.sex, c.sex);
  }
}

// Whoever sent the block, a value never carries a control byte into the
// record, and from there onto the local screen, into CORVANE.NAM or into a
// drop file: each is a blank.
TEST(BlockLine, ControlBytesInAValueBecomeBlanks) {
  const TextCase cases[] = {
      {"USERNAME: \x1b[2J\x1b[31mBoss", " [2J [31mBoss"},
      {"USERNAME: Ann\rTIME: 32767", "Ann TIME: 32767"},
      {"USERNAME: Ann\nBob\x1a", "Ann Bob "},
      {"USERNAME: Ann\b\b\bBob", "Ann   Bob"},
      {"USERNAME: \tTab\x7f", " Tab "},
      {"USERNAME: \x01\x1f", "  "},
      {"USERNAME: \xE6\xFF", "\xE6\xFF"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.line);
    CallerRecord r = fresh();
    host::store_block_line(r, c.line);
    EXPECT_EQ(std::string(r.username), c.expected);
    EXPECT_EQ(r.time, 999);
  }
  // A zero byte is a byte of the line too: a blank, and the value goes on.
  CallerRecord r = fresh();
  host::store_block_line(r, std::string("COMMENT: a\0b\0", 13));
  EXPECT_EQ(std::string(r.comment), "a b ");
  host::store_block_line(r, std::string("SEX: \x1b", 6));
  EXPECT_EQ(r.sex, ' ');
  host::store_block_line(r, std::string("SEX: \0", 6));
  EXPECT_EQ(r.sex, ' ');
  // Numbers are read from the blanked value: a control is a blank there.
  host::store_block_line(r,
                         "AGE: \x01"
                         "21");
  EXPECT_EQ(r.age, 21);
  host::store_block_line(r, std::string("TIME: 5\0"
                                        "9",
                                        9));
  EXPECT_EQ(r.time, 5);
  // The end of the block is exactly END:, a zero byte after it included.
  EXPECT_FALSE(host::store_block_line(r, std::string("END:\0", 5)));
}

TEST(BlockLine, OnlyExactlyEndEndsTheBlock) {
  CallerRecord r = fresh();
  EXPECT_TRUE(host::store_block_line(r, "END:"));
  EXPECT_TRUE(host::store_block_line(r, "end:"));
  EXPECT_FALSE(host::store_block_line(r, "END: "));
  EXPECT_FALSE(host::store_block_line(r, "END"));
  EXPECT_FALSE(host::store_block_line(r, "ENDX"));
  EXPECT_FALSE(host::store_block_line(r, ""));
}

TEST(BlockLine, UnknownLinesAndMissingKeysLeaveTheRecordAlone) {
  CallerRecord r = fresh();
  host::store_block_line(r, "SYSOPNAME: Kept");
  host::store_block_line(r, "TIME: 30");
  CallerRecord before = r;
  for (const char* line : {"", "HELLO: there", "USER: x", "CIT: y", ":", "  USERNAME: z"}) {
    EXPECT_FALSE(host::store_block_line(r, line));
  }
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);  // NOLINT(bugprone-suspicious-memory-comparison)
  // A second block overwrites what it carries and nothing else.
  host::store_block_line(r, "USERNAME: Second");
  host::store_block_line(r, "TIME: 10");
  EXPECT_STREQ(r.username, "Second");
  EXPECT_EQ(r.time, 10);
  EXPECT_STREQ(r.sysopname, "Kept");
}

TEST(DecimalValue, StandardConversion) {
  EXPECT_EQ(host::decimal_value(""), 0u);
  EXPECT_EQ(host::decimal_value("  -12x"), static_cast<uint32_t>(-12));
  EXPECT_EQ(host::decimal_value("+7"), 7u);
  EXPECT_EQ(host::decimal_value("--7"), 0u);
  EXPECT_EQ(host::decimal_value("\n\v\f\r 9"), 9u);
}

}  // namespace
