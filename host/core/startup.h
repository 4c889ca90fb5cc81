// Start-up, command line and idle loop of the host. The host settings
// every other part reads are in host/data/host_state.h.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// What the command line asks for, read left to right.
enum class SwitchOutcome { Run, GameEditor, ConfigEditor, Syntax, BadArgument };
struct SwitchResult {
  SwitchOutcome outcome;
  int bad_index;  // argv index of a bad argument
};
SwitchResult read_switches(int argc, char** argv);

// The whole program: start-up, then the idle loop until F1. Returns the
// exit status (always 0).
int corvane_main(int argc, char** argv);

// Back to the start-up values of every host global (test fixtures).
void reset_host_state();

// One pass of the idle loop. False when F1 (0 then 3Bh) asks for the exit
// steps, which the caller then runs.
bool idle_pass();
// The exit steps after F1: the cursor back and "\n\n" to standard output.
void exit_steps();

// The command that runs MAINT.BAT: "%s /C MAINT.BAT" with COMSPEC, or
// with the command-processor beside this program when COMSPEC is unset.
std::string maintenance_command();

}  // namespace host
