// The game table and GAMES.DAT.
#pragma once
#include <cstdint>
#include "records/game_record.h"

namespace host {

constexpr int GAME_TABLE_SLOTS = 75;
constexpr int MAX_GAMES = 73;

extern records::GameRecord games[GAME_TABLE_SLOTS];
extern int16_t game_count;

// 0 CHAIN.TXT, 1 DORINFO<n>.DEF, 2 DOOR.SYS, 3 DOOR32.SYS.
constexpr int DROP_TYPES = 4;
extern const char drop_type_names[DROP_TYPES][25];        // "Chain Text", "Door Info", "Door Sys", "Door32"
extern const char drop_type_short_names[DROP_TYPES][25];  // "Chain", "Dorinfo", "DoorSys", "Door32"
// The long name of any drop type, "Unknown" outside 0 to 3.
const char* drop_type_name(int16_t drop_type);

void load_games();
void save_games();
// One play of the game at `index`, counted into GAMES.DAT as it stands
// now, inside the region: the file's records are read, this game's count
// (found at its place, or where another node moved it) raised by one and
// the file replaced; the counts other nodes saved are taken into this
// node's table. A game another node changed or deleted is counted in
// memory only (one line on standard error); with no readable GAMES.DAT
// this node's table is saved. False when nothing was written.
bool save_play(int16_t index);
// Size of a file (DOS path) in bytes, 0 when it cannot be examined.
uint32_t file_size(const char* path);

}  // namespace host
