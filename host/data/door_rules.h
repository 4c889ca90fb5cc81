// DOORS.CFG beside GAMES.DAT, and the box each game's door runs in.
//
// A door may by default read and write its own directory (the one holding
// the game's file, with all below it) and its node's NODE<n>, read and run
// the system's programs and libraries and the host's programs, and reach
// nothing else: no other file, no network. DOORS.CFG loosens a game, one
// setting a line, the game's file name (as GAMES.DAT has it, any case)
// first:
//
//   # a comment
//   LORD.BAT  write /srv/bbs/lord-shared
//   LORD.BAT  read  /usr/local/share/lord
//   NETGAME.SH network
//   OLDGAME.BAT unconfined
//   SLOW.SH   cpu 7200
//
// A relative path is taken from the directory DOORS.CFG lies in.
//
//   parse_door_rules - the settings of every game in the file's text; each
//                      line that means nothing is said in `problems`
//   settings_for     - one game's settings (none when it has no line)
//   door_box         - the box of a game placed so, with these settings
//   box_line         - a game's box in one line, for the game editor
//   game_box         - the box the game with this file name runs in on
//                      this node: DOORS.CFG read, the door's directory
//                      found as the command processor finds the game's
//                      file, CORVANE_DOOR_BOX=require honoured. Its lines
//                      that mean nothing are said on standard error.
//   say_door_box_support - at start: one line on standard error when this
//                      machine cannot wholly confine doors
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/door_box.h"

namespace host {

struct DoorSettings {
  std::vector<platform::BoxPath> paths;  // beyond the defaults
  bool network = false;
  bool unconfined = false;
  int cpu_seconds = 0;  // 0: the default
};

using DoorRules = std::map<std::string, DoorSettings>;  // by file name in upper case

DoorRules parse_door_rules(const std::string& text, const std::string& base_dir, std::vector<std::string>& problems);
DoorSettings settings_for(const DoorRules& rules, const std::string& filename);

// Where a game's door lies and what runs it.
struct DoorPlaces {
  std::string program;                    // the game's file as found; empty when not found
  std::string node_dir;                   // NODE<n>
  std::string data_dir;                   // where GAMES.DAT lies
  std::vector<std::string> program_dirs;  // the host's programs (command processor, dosdoor)
};

platform::DoorBox door_box(const DoorPlaces& places, const DoorSettings& settings);
std::string box_line(const DoorSettings& settings);

// The loosening DOORS.CFG gives the game with this file name.
DoorSettings door_settings(const std::string& filename);
platform::DoorBox game_box(const std::string& filename, const std::string& command_processor);
void say_door_box_support();

}  // namespace host
