// critical - the critical region shared by host nodes: an exclusive lock on
// a lock file beside the data files, held from critical_begin to
// critical_end. Nested begins are counted.
#pragma once
#include <string>

namespace platform {

void critical_begin(const std::string& lock_path);
void critical_end();
// How many begins and ends were made (for tests of the bracketing).
int critical_begins();
int critical_ends();
// Back to no region held and both counts zero (test fixtures).
void critical_reset();

}  // namespace platform
