// The Configuration record (CORVANE.CFG) and the node-name file (CORVANE.NAM).
#pragma once
#include "host/data/host_state.h"  // the record in use, `config`

namespace host {

extern char status_user[21];

void load_config();
void save_config();
void read_node_name();
void write_node_name();

}  // namespace host
