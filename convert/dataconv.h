// dataconv: GAMES.DAT and CORVANE.CFG in the current directory, from
// layout 1.0 to layout 1.5 in place. Progress and errors go to `out`;
// every path ends with status 0.
#pragma once
#include <cstdint>
#include <cstdio>
#include "convert/layout10.h"
#include "records/config_record.h"
#include "records/game_record.h"

namespace convert {

constexpr int TABLE_SLOTS = 75;

// The converter's working storage, zero-filled at the start of a run.
struct WorkArea {
  GameRecord10 old_games[TABLE_SLOTS];
  records::GameRecord new_games[TABLE_SLOTS];
  uint16_t count;
  ConfigRecord10 old_config;
  records::ConfigRecord new_config;
};

extern WorkArea work;
void reset_work();

int run_dataconv(std::FILE* out);

}  // namespace convert
