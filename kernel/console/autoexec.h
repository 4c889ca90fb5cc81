// The commands given with --autoexec run as tasks once the kernel is up.
// A task needs a line: such a command runs on the line its /C<n> switch
// names (the line a loader works on), else on the first host line, else
// on line 0.
#pragma once
#include <string>

namespace kernel {

int autoexec_line(const std::string& command);
void run_autoexec();

}  // namespace kernel
