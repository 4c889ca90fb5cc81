// The Game record: one door game of the host's game table, 98 bytes,
// stored in GAMES.DAT exactly as held in memory.
#pragma once
#include <cstddef>
#include "records/le.h"

namespace records {

struct GameRecord {
  char title[41];     // shown in menus, zero-terminated
  char command[4];    // menu command, 1 to 3 characters; "!" first hides the game
  le16 ansi_only;     // non-zero: caller must have ANSI graphics
  le16 times_played;  // raised at each launch
  le16 min_age;       // minimum caller age
  le16 drop_type;     // 0 CHAIN.TXT, 1 DORINFO<n>.DEF, 2 DOOR.SYS, 3 DOOR32.SYS
  le16 menu_set;      // 1 to 10
  le16 lock;          // non-zero: one node at a time
  char filename[41];  // program or batch file run for the game
};

constexpr size_t GAME_RECORD_SIZE = 98;
static_assert(sizeof(GameRecord) == GAME_RECORD_SIZE);
static_assert(offsetof(GameRecord, title) == 0);
static_assert(offsetof(GameRecord, command) == 41);
static_assert(offsetof(GameRecord, ansi_only) == 45);
static_assert(offsetof(GameRecord, times_played) == 47);
static_assert(offsetof(GameRecord, min_age) == 49);
static_assert(offsetof(GameRecord, drop_type) == 51);
static_assert(offsetof(GameRecord, menu_set) == 53);
static_assert(offsetof(GameRecord, lock) == 55);
static_assert(offsetof(GameRecord, filename) == 57);

}  // namespace records
