// Start-up, command line and idle loop of the host.
#include "host/core/startup.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "host/core/door_launch.h"
#include "host/core/session.h"
#include "host/data/caller_record.h"
#include "host/data/config.h"
#include "host/data/door_rules.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "host/data/game_table.h"
#include "host/data/host_state.h"
#include "host/data/leftovers.h"
#include "host/data/node_state.h"
#include "host/editors/config_editor.h"
#include "host/editors/game_editor.h"
#include "host/term/input.h"
#include "host/term/local_screen.h"
#include "host/term/markup.h"
#include "host/term/port_driver.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "records/control_bytes.h"

namespace host {

namespace {

constexpr HostHooks REAL_HOOKS = {run_session, run_program, game_editor, config_editor, attach_port};

constexpr uint8_t KEY_F1 = 0x3B;
constexpr int64_t REFRESH_SECONDS = 300;
// A day holds every clock text: a longer gap between passes is looked at
// over its last day only.
constexpr int64_t CATCH_UP_SECONDS = 86400;
constexpr int64_t NO_MARK = INT64_MIN;

// The last second the maintenance test has looked at. Each pass looks at
// every second after it, so a pass that comes late still sees a
// maintenance time that fell between, and a pass that comes again within
// the same second does not run the maintenance twice. The seconds a
// session or a port refresh take are left out: after each the mark is put
// forward to the second before the clock's, so the second they end in is
// still looked at; after a maintenance run, to the clock's own second.
int64_t clock_mark = NO_MARK;

void mark_clock() { clock_mark = platform::clock().now() - 1; }

// Text to standard output, through the screen so that its ANSI
// interpreter keeps the local screen's cells right. Sized to the text:
// nothing is cut and nothing overruns.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    platform::screen().console_write(text.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

int32_t now_seconds() { return static_cast<int32_t>(platform::clock().now()); }

void reopen_port() {
  port_open(1);
  set_baud(baud);
}

void maintenance_run() {
  std::string command = maintenance_command();
  hooks.run_program(command.c_str());
  hide_cursor();
  reopen_port();
  clock_mark = platform::clock().now();
}

// On node 1: the clock text of `second`, or of a second since the last
// pass, is the maintenance time (ignoring case).
bool maintenance_due(int64_t second) {
  if (node != 1) return false;
  char maint[sizeof config.maint_time + 1];
  std::snprintf(maint, sizeof maint, "%.*s", static_cast<int>(strnlen(config.maint_time, sizeof config.maint_time)),
                config.maint_time);
  int64_t from = second;
  if (clock_mark != NO_MARK) from = std::max(clock_mark + 1, second - CATCH_UP_SECONDS + 1);
  for (int64_t s = from; s <= second; ++s)
    if (same_ignoring_case(time_string_at(s), maint)) return true;
  return false;
}

// Hand the port back to the driver for a moment and take it again.
void port_refresh() {
  port_open(0);
  int64_t start = platform::clock().now();
  while (platform::clock().now() == start) pause_ms(100);
  reopen_port();
  last_tick = now_seconds();
  mark_clock();
}

void session_steps() {
  carrier_gone = false;
  print_markup("\n^%dCorvane Connection Established.....\n", config.text_color.get());
  hooks.run_session();
  // The session sets in_session once the caller's details have come. A
  // line that dropped before then never brought a caller: the last
  // caller's name stays in CORVANE.NAM.
  bool began = in_session;
  in_session = false;
  carrier_gone = false;
  // What a caller out of time left unread is read by the idle loop again.
  platform::leave_waiting(false);
  hide_cursor();
  if (began) write_node_name();
  write_node_state(NodeActivity::Idle);
  draw_status_bar();
  clear_window();
  current_menu_set = 1;
  mark_clock();
}

void run_editor(const char* who, void (*editor)()) {
  local_mode = true;
  caller.graphics = 1;
  std::snprintf(status_user, sizeof status_user, "%s", who);
  draw_status_bar();
  clear_window();
  editor();
}

int finish() {
  platform::screen().flush();
  std::fflush(stdout);
  return 0;
}

}  // namespace

HostHooks hooks = REAL_HOOKS;

SwitchResult read_switches(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (arg[0] == '?') return {SwitchOutcome::Syntax, 0};
    if (arg[0] != '/' && arg[0] != '-') return {SwitchOutcome::BadArgument, i};
    const char* value = arg + 2;
    switch (fold_upper(arg[1])) {
      case 'B': baud = decimal_value(value); break;
      case 'C':
        if (*value != '\0') comport = static_cast<int16_t>(decimal_value(value) & 0xFFFF);
        break;
      case 'D': desqview = true; break;
      case 'E': return {SwitchOutcome::GameEditor, 0};
      case 'N': node = static_cast<int16_t>(decimal_value(value) & 0xFFFF); break;
      case 'P': {
        std::snprintf(system_password, sizeof system_password, "%s", value);
        // The password is no longer shown in the process list.
        std::memset(arg + 2, 0, std::strlen(arg + 2));
        break;
      }
      case 'S': return {SwitchOutcome::ConfigEditor, 0};
      case '?': return {SwitchOutcome::Syntax, 0};
      default: break;  // another letter, a digit or nothing: ignored
    }
  }
  return {SwitchOutcome::Run, 0};
}

std::string maintenance_command() { return command_processor() + " /C MAINT.BAT"; }

bool idle_pass() {
  // One reading of the clock for the pass: the maintenance test covers the
  // seconds up to it, and neither wait of the pass sleeps past the second
  // after it, so the next pass draws every second.
  int64_t second = platform::clock().now();
  bool due = maintenance_due(second);
  clock_mark = second;
  if (due) {
    maintenance_run();
  } else if (!update_clock()) {
    give_up_slice(second);
  }

  if (key_ready()) {
    uint8_t key = fold_upper(get_key());
    if (key == 0) {
      if (get_key() == KEY_F1) return false;
    } else if (key == CTRL_CONNECT) {
      session_steps();
    }
    return true;
  }

  if (platform::clock().now() > static_cast<int64_t>(last_tick) + REFRESH_SECONDS)
    port_refresh();
  else
    give_up_slice(second);
  return true;
}

void exit_steps() {
  show_cursor();
  console_printf("\n\n");
}

int corvane_main(int argc, char** argv) {
#ifdef SIGPIPE
  // A console or cable that goes away is never a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  // Nor a file-size limit: a write past it fails like one to a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  console_printf("\x1b[0m\x1b[2J");
  load_config();
  set_window_top(1);
  load_games();
  std::memset(system_password, 0, sizeof system_password);

  SwitchResult switches = read_switches(argc, argv);
  switch (switches.outcome) {
    case SwitchOutcome::GameEditor: run_editor("Game Editor", hooks.game_editor); return finish();
    case SwitchOutcome::ConfigEditor: run_editor("Configuration", hooks.config_editor); return finish();
    case SwitchOutcome::Syntax:
      console_printf(
          "\x1b[2JCorvane v%s Syntax\n\nCorvane /P<password> /B<baudrate> /C<comport> /E=Game "
          "Editor /S=Setup /N<node>\n",
          VERSION);
      return finish();
    case SwitchOutcome::BadArgument:
      console_printf("\nInvalid Command Line Param: %s", argv[switches.bad_index]);
      port_open(0);
      return finish();
    case SwitchOutcome::Run: break;
  }

  if (comport < 1 || comport > 4) {
    console_printf("\nError: Invalid comport (%d)\n", comport);
    return finish();
  }
  if (baud < 1 || baud > 115000) {
    console_printf("\nError: Invalide Baudrate! (%lu)\n", static_cast<unsigned long>(baud));
    return finish();
  }

  sweep_leftovers();
  say_door_box_support();
  hooks.attach_port(comport);
  reopen_port();
  hide_cursor();
  read_node_name();
  write_node_state(NodeActivity::Idle);
  draw_status_bar();
  clear_window();
  last_tick = now_seconds();

  while (idle_pass()) {
  }
  exit_steps();
  return finish();
}

void reset_host_state() {
  comport = -1;
  baud = 0;
  node = 1;
  std::memset(system_password, 0, sizeof system_password);
  desqview = false;
  local_mode = false;
  in_session = false;
  current_menu_set = 1;
  last_tick = 0;
  clock_mark = NO_MARK;
  std::memset(&config, 0, sizeof config);
  std::memset(status_user, 0, sizeof status_user);
  reset_input();
  watch_line = false;
  carrier_gone = false;
  reset_local_screen();
  reset_node_state();
  hooks = REAL_HOOKS;
}

}  // namespace host
