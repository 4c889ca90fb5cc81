// The drop files a door reads: CHAIN.TXT, DORINFO<n>.DEF, DOOR.SYS and
// DOOR32.SYS, written into NODE<node> under files_path.
#pragma once
#include <string>
#include "host/data/caller_record.h"
#include "records/config_record.h"

namespace host {

// What a drop file is built from.
struct DropInputs {
  const CallerRecord* caller;
  const records::ConfigRecord* config;
  int16_t comport;
  uint32_t baud;
  int16_t node;
  bool local_mode;
  const char* hhmm_first;   // DOOR.SYS line 37: first five characters of the clock text
  const char* hhmm_second;  // DOOR.SYS line 44
};

// The whole file's bytes, every line ended by CR LF.
std::string build_chain_txt(const DropInputs& in);
std::string build_dorinfo(const DropInputs& in);
std::string build_door_sys(const DropInputs& in);
// The 11 lines of DOOR32.SYS. A door's caller is on its standard input and
// output: comm type 2 (a caller on a connection) with handle 0, the
// descriptor a door kit then reads and writes; comm type 0 (no caller, a
// local run) only in local mode.
std::string build_door32_sys(const DropInputs& in);

// Each replaces the node's file of its name: the old one is removed, the
// new one made afresh (never through a symbolic link, never over something
// that could not be removed). False, with one line on standard error, when
// the file could not be written; nothing is left of it then.
bool write_chain_txt();
bool write_dorinfo();
bool write_door_sys();
bool write_door32_sys();

// The drop file of a game's drop_type, after the node's other drop files
// are removed too, so that a door never reads one left by an earlier
// caller. No file for a type outside 0 to 3 (true). False when the file
// could not be written.
bool write_drop_file(int16_t drop_type);

}  // namespace host
