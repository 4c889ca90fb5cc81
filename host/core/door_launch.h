// Door launch and the running of external programs.
#pragma once
#include <cstdint>

namespace host {

// Lock, drop file, count, run and unlock the game at this table position.
// True when the caller's carrier is lost after the game.
bool launch_game(int16_t index);

// Run a command line (first word: the program), logged in debug.<node>,
// with the screen and the port handed over. Exit status, or -1 when the
// start fails.
int run_program(const char* command);

}  // namespace host
