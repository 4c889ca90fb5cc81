// The host settings and session state every part of the host reads, set
// by start-up and the session, and the hooks start-up calls through.
#pragma once
#include <cstdint>

#include "records/config_record.h"

namespace host {

constexpr const char* VERSION = "1.7";

// Host settings (set from the command line).
extern int16_t comport;           // 1 to 4 once checked; -1 when none given
extern uint32_t baud;             // 0 when none given
extern int16_t node;              // 1
extern char system_password[30];  // at most 29 characters
extern bool desqview;             // /D: critical regions between nodes
extern bool local_mode;           // an editor runs from the command line: nothing to the port

// The Configuration record in use: read from CORVANE.CFG and written back
// by host/data/config.h; every part of the host reads it, the region
// between nodes (host/data/critical.h) for where the data files are.
extern records::ConfigRecord config;

// Session state.
extern bool in_session;
extern int16_t current_menu_set;  // 1 to 10
extern int32_t last_tick;         // seconds; minute tick and port-refresh timer

// The 11-character clock text "hh:mm:ss am" of the time of day, hours 00
// to 23. One static buffer, overwritten by every call (of either).
const char* time_string();
// The same for any second since 1970.
const char* time_string_at(int64_t seconds);

// What start-up and the idle loop call in other parts. Tests put their own
// in place; reset_host_state (host/core/startup.h) puts the real ones back.
struct HostHooks {
  void (*run_session)();
  int (*run_program)(const char* command);
  void (*game_editor)();
  void (*config_editor)();
  void (*attach_port)(int16_t com);
};
extern HostHooks hooks;

}  // namespace host
