// The field mapping from the 1.0 records to the 1.5 records. The targets
// are taken as they are (zero-filled by the caller); only the mapped bytes
// are set.
#pragma once
#include "convert/layout10.h"
#include "records/config_record.h"
#include "records/game_record.h"

namespace convert {

void convert_game(const GameRecord10& old_game, records::GameRecord& new_game);
void convert_config(const ConfigRecord10& old_config, records::ConfigRecord& new_config);

}  // namespace convert
