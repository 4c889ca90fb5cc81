// The host's fixed-field text helpers, shared by the editors, the drop
// files, the session and the block reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/data/fields.h"

namespace {

TEST(Fields, TextStopsAtTheZeroOrTheFieldsEnd) {
  char terminated[8] = {'a', 'b', 0, 'x', 'x', 'x', 'x', 'x'};
  char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(host::field_text(terminated), "ab");
  EXPECT_EQ(host::field_text(full), "wxyz");
}

// GAMES.DAT keeps its bytes as they were: setting a field writes the text
// and its zero, never the bytes behind them, and never past the field.
TEST(Fields, SetTextCutsAtTheLimitAndLeavesTheRest) {
  char field[8];
  std::memset(field, '#', sizeof field);
  host::set_text(field, "abcdef", 3);
  EXPECT_EQ(std::string(field, sizeof field), std::string("abc\0####", 8));

  std::memset(field, '#', sizeof field);
  host::set_text(field, "a much longer text", 100);
  EXPECT_EQ(std::string(field, sizeof field), std::string("a much \0", 8));
}

TEST(Fields, SameIgnoringCaseFoldsOnlyLetters) {
  EXPECT_TRUE(host::same_ignoring_case("Dos", "dOS"));
  EXPECT_FALSE(host::same_ignoring_case("DOS", "DO"));
  EXPECT_FALSE(host::same_ignoring_case("[", "{"));  // 5Bh and 7Bh are no letters
  EXPECT_TRUE(host::same_ignoring_case(std::string("a\0b", 3), std::string("A\0B", 3)));
  EXPECT_FALSE(host::same_ignoring_case(std::string("a\0b", 3), std::string("A\0C", 3)));
  EXPECT_EQ(host::fold_upper(static_cast<uint8_t>(0xE1)), 0xE1);
}

}  // namespace
