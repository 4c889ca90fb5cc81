// The drop files a door reads: CHAIN.TXT, DORINFO<n>.DEF and DOOR.SYS,
// written into NODE<node> under files_path.
#pragma once
#include <string>
#include "host/core/caller_info.h"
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

void write_chain_txt();
void write_dorinfo();
void write_door_sys();

}  // namespace host
