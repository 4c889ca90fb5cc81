// privileges - whom the system runs as. Started as root, corvane-run runs
// everything as the configured user (never root unless allow-root yes),
// with no supplementary groups; started as anyone else, as that user.
#pragma once
#include <sys/types.h>

#include <string>

#include "tools/corvane_run/run_config.h"

namespace corvane_run {

struct RunAs {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;     // the user's home directory, for HOME
  bool change = false;  // started as root: the user is taken after the ports are bound
};

// False with one line and the exit status (2 for a user refused or
// unknown) when the configuration names no user this start can run as.
bool decide_user(const RunConfig& config, RunAs& who, std::string& error, int& status);

// Takes the user (groups cleared, then the group, then the user) and gives
// up every capability the start was given (e.g. the one to bind port 23).
bool become(const RunAs& who, std::string& error);

}  // namespace corvane_run
