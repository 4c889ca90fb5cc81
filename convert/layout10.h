// The layout 1.0 records the converter reads: 52-byte game records of the
// old GAMES.DAT and the 171-byte old CORVANE.CFG. Same conventions as the
// 1.5 records: byte fields only, 16-bit little-endian words, texts
// zero-terminated inside their fields.
#pragma once
#include <cstddef>
#include "records/le.h"

namespace convert {

struct GameRecord10 {
  char title[41];
  char command;  // a single character
  records::le16 ansi_only;
  records::le16 unused;  // not carried over
  records::le16 times_played;
  records::le16 min_age;
  records::le16 drop_type;
};

constexpr size_t GAME_RECORD10_SIZE = 52;
static_assert(sizeof(GameRecord10) == GAME_RECORD10_SIZE);
static_assert(offsetof(GameRecord10, title) == 0);
static_assert(offsetof(GameRecord10, command) == 41);
static_assert(offsetof(GameRecord10, ansi_only) == 42);
static_assert(offsetof(GameRecord10, unused) == 44);
static_assert(offsetof(GameRecord10, times_played) == 46);
static_assert(offsetof(GameRecord10, min_age) == 48);
static_assert(offsetof(GameRecord10, drop_type) == 50);

struct ConfigRecord10 {
  char menu_header[81];
  char sysop_name[32];
  char system_name[32];
  char maint_time[20];
  records::le16 text_color;
  records::le16 bracket_color;
  records::le16 command_color;
};

constexpr size_t CONFIG_RECORD10_SIZE = 171;
static_assert(sizeof(ConfigRecord10) == CONFIG_RECORD10_SIZE);
static_assert(offsetof(ConfigRecord10, menu_header) == 0);
static_assert(offsetof(ConfigRecord10, sysop_name) == 81);
static_assert(offsetof(ConfigRecord10, system_name) == 113);
static_assert(offsetof(ConfigRecord10, maint_time) == 145);
static_assert(offsetof(ConfigRecord10, text_color) == 165);
static_assert(offsetof(ConfigRecord10, bracket_color) == 167);
static_assert(offsetof(ConfigRecord10, command_color) == 169);

}  // namespace convert
