/*
 * The single definitions behind the header's extern declarations, shared by the kernel's code.
 */
#include "kernel/lines/tables.h"

namespace kernel {

bbs::SharedTables tables;
std::string tables_path;

}  // namespace kernel
