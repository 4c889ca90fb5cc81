// Door launch and the running of external programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/door_box.h"

namespace host {

// Lock, drop file, count, run and unlock the game at this table position.
// True when the caller's carrier is lost after the game.
bool launch_game(int16_t index);

// Run a command line (first word: the program), logged in debug.<node>,
// with the screen and the port handed over. Exit status, or -1 when the
// start fails (also for a line of more than 159 characters or 29 words).
// The program's standard error is appended to doors.<node> in the current
// directory, after a line with the time and the title (a game's title; the
// command line itself when none is given).
int run_program(const char* command);
int run_program(const char* command, const char* title);
// The same in a box (a game's door); nullptr: none, as MAINT.BAT runs.
int run_program(const char* command, const char* title, const platform::DoorBox* box);

// The words run_program starts a command line with: cut at every blank
// from the second character on, empty words kept. Empty when the line is
// refused.
std::vector<std::string> command_words(const char* command);

// The command processor: COMSPEC, or the command-processor program beside
// this one when COMSPEC is unset.
std::string command_processor();

}  // namespace host
