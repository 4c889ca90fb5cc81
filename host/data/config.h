// The Configuration record (CORVANE.CFG) and the node-name file (CORVANE.NAM).
#pragma once
#include "records/config_record.h"

namespace host {

extern records::ConfigRecord config;
extern char status_user[21];

void load_config();
void save_config();
void read_node_name();
void write_node_name();

}  // namespace host
