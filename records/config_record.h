// The Configuration record: the host's settings, 252 bytes, stored in
// CORVANE.CFG exactly as held in memory.
#pragma once
#include <cstddef>
#include "records/le.h"

namespace records {

struct ConfigRecord {
  char menu_header[81];  // header line of the generated game menu
  char sysop_name[32];   // written into drop files
  char system_name[32];  // written into drop files
  char maint_time[20];   // "hh:mm:ss am", compared with the clock text
  char files_path[81];   // put in front of every data-file name; ends in a backslash
  le16 text_color;       // colour codes 0 to 9
  le16 bracket_color;
  le16 command_color;
};

constexpr size_t CONFIG_RECORD_SIZE = 252;
static_assert(sizeof(ConfigRecord) == CONFIG_RECORD_SIZE);
static_assert(offsetof(ConfigRecord, menu_header) == 0);
static_assert(offsetof(ConfigRecord, sysop_name) == 81);
static_assert(offsetof(ConfigRecord, system_name) == 113);
static_assert(offsetof(ConfigRecord, maint_time) == 145);
static_assert(offsetof(ConfigRecord, files_path) == 165);
static_assert(offsetof(ConfigRecord, text_color) == 246);
static_assert(offsetof(ConfigRecord, bracket_color) == 248);
static_assert(offsetof(ConfigRecord, command_color) == 250);

}  // namespace records
