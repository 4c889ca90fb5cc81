// The sysop's commands on standard input, one per text line:
//   help | list | load <line> | kill <line> | reset <line> | hangup <line> | quit
// The answers go to the log. At the end of standard input the kernel goes
// on without it.
#pragma once
#include <string>
#include <vector>

#include "kernel/event_loop.h"

namespace kernel {

void sysop_poll(std::vector<PollEntry>& entries);
// Runs one command line.
void sysop_command(const std::string& text);
// The command that loads (or kills) the link on a line.
std::string link_load_command(int line);
std::string link_kill_command(int line);

}  // namespace kernel
