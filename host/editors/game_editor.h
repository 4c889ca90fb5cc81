// The game editor.
#pragma once
#include <cstdint>

namespace host {

void game_editor();
void list_games();
void new_game();
// i: table position; existing: 1 for a game in the table, 0 for the new
// one after the last.
void edit_game(int16_t i, int16_t existing);

}  // namespace host
