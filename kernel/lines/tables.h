// The kernel's shared tables: the memory file every task maps (the Line
// and User records, the input rings and their doorbells), and the file's
// path when one was asked for (--tables). lines_setup makes them.
#pragma once
#include <string>

#include "bbs/shared_tables.h"

namespace kernel {

extern bbs::SharedTables tables;
extern std::string tables_path;

}  // namespace kernel
