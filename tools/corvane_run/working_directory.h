// working_directory - the home corvane-run runs the system in: made when
// missing (as root, for the user it runs as), its data directory laid from
// the example data when empty, each node's NODE<n>/ and the run/ folder
// (owner-only) made.
#pragma once
#include <string>

#include "tools/corvane_run/privileges.h"
#include "tools/corvane_run/run_config.h"

namespace corvane_run {

// Before the user is taken: a missing home is made, owned by that user.
bool make_home(const RunConfig& config, const RunAs& who, std::string& error);

// As the user: checks the home can be written and makes run/ in it.
bool check_home(const RunConfig& config, std::string& error);

// As the user: lays the data directory from `examples` when it is missing
// or empty (said in `laid`) and makes NODE<n>/ for each node.
bool lay_home(const RunConfig& config, const std::string& examples, std::string& laid, std::string& error);

}  // namespace corvane_run
