// Start-up, command line and idle loop of the host, and the host settings
// every other part reads.
#pragma once
#include <cstdint>
#include <string>

namespace host {

constexpr const char* VERSION = "1.7";

// Host settings (set from the command line).
extern int16_t comport;            // 1 to 4 once checked; -1 when none given
extern uint32_t baud;              // 0 when none given
extern int16_t node;               // 1
extern char system_password[30];   // at most 29 characters
extern bool desqview;              // /D: critical regions between nodes
extern bool local_mode;            // an editor runs from the command line: nothing to the port

// Session state.
extern bool in_session;
extern int16_t current_menu_set;   // 1 to 10
extern int32_t last_tick;          // seconds; minute tick and port-refresh timer

// The 11-character clock text "hh:mm:ss am" of the time of day, hours 00
// to 23. One static buffer, overwritten by every call (of either).
const char* time_string();
// The same for any second since 1970.
const char* time_string_at(int64_t seconds);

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

// What start-up and the idle loop call in other parts. Tests put their own
// in place; reset_host_state puts the real ones back.
struct HostHooks {
  void (*run_session)();
  int (*run_program)(const char* command);
  void (*game_editor)();
  void (*config_editor)();
  void (*attach_port)(int16_t com);
};
extern HostHooks hooks;

// The command that runs MAINT.BAT: "%s /C MAINT.BAT" with COMSPEC, or
// with the command-processor beside this program when COMSPEC is unset.
std::string maintenance_command();

}  // namespace host
