// The caller session: news, the menu of the current menu set, the prompt,
// and the commands a caller can give until Q or a lost carrier.
#include "host/core/session.h"

#include <cstdio>
#include <string>

#include "host/core/caller_info.h"
#include "host/core/door_launch.h"
#include "host/core/text_display.h"
#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "host/data/game_table.h"
#include "host/data/host_state.h"
#include "host/data/node_state.h"
#include "host/data/password_strikes.h"
#include "host/term/input.h"
#include "host/term/local_screen.h"
#include "host/term/markup.h"
#include "host/term/port_driver.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/log_throttle.h"
#include "platform/spawn.h"
#include "records/control_bytes.h"

namespace host {

namespace {

constexpr uint16_t COMMAND_MAX = 25;
constexpr uint16_t FILENAME_MAX_LENGTH = 40;
constexpr uint16_t PASSWORD_MAX = 20;
constexpr int16_t FIRST_SET = 1;
constexpr int16_t LAST_SET = 10;
constexpr const char* SHELL_COMMAND = "COMMAND.COM > GATE1 < GATE1";

int text_color() { return config.text_color.get(); }
int bracket_color() { return config.bracket_color.get(); }
int command_color() { return config.command_color.get(); }

bool hidden(const records::GameRecord& game) { return game.command[0] == '!'; }

int visible_count() { return game_count < GAME_TABLE_SLOTS ? game_count : GAME_TABLE_SLOTS; }

// A set holds a game when any record, hidden ones included, is in it.
bool set_holds_game(int16_t set) {
  for (int i = 0; i < visible_count(); ++i)
    if (games[i].menu_set.get() == set) return true;
  return false;
}

void show_menu() {
  char name[32];
  std::snprintf(name, sizeof name, "screen%d.%s", current_menu_set, caller.graphics ? "ANS" : "ASC");
  if (file_exists(name)) {
    show_file(name);
    return;
  }
  print_markup("^c^%d%s\n\n^0", text_color(), field_text(config.menu_header).c_str());
  int listed = 0;
  for (int i = 0; i < visible_count(); ++i) {
    const records::GameRecord& game = games[i];
    if (game.menu_set.get() != current_menu_set || hidden(game)) continue;
    print_markup("^%d%3s^%d) ^%d%-30s^0", command_color(), field_text(game.command).c_str(), bracket_color(),
                 text_color(), field_text(game.title).c_str());
    if (++listed % 2 == 0) print_markup("\n");
  }
}

void show_prompt() {
  print_markup("\n\n^%d[^%dTL-%d^%d]\n[^%dNode %d^%d][^%dCommand Q=Quit^%d] ^%d", bracket_color(), text_color(),
               caller.time, bracket_color(), text_color(), node, bracket_color(), text_color(), bracket_color(),
               text_color());
}

// The first visible game whose command is the whole text, ignoring case.
int find_game(const std::string& text) {
  for (int i = 0; i < visible_count(); ++i)
    if (!hidden(games[i]) && same_ignoring_case(field_text(games[i].command), text)) return i;
  return -1;
}

// The checks before a launch; true when the session ends (carrier lost).
bool choose_game(int index) {
  const records::GameRecord& game = games[index];
  if (game.min_age.get() > caller.age) {
    print_markup("\n^%dYou are to young to play that game....^0\n", text_color());
    pause_ms(500);
    return false;
  }
  if (game.ansi_only.get() != 0 && caller.graphics == 0) {
    print_markup("\n^%dThat game requires ANSI graphics or better.^0\n", text_color());
    pause_ms(500);
    return false;
  }
  if (game.menu_set.get() != current_menu_set) return false;
  return launch_game(static_cast<int16_t>(index));
}

void quit() {
  print_markup("\n^%dReturning you to the bbs.......\n^0", text_color());
  pause_ms(1000);
  put_remote(CTRL_END);
}

// Wrong sysop passwords in this session.
int password_failures = 0;

// The caller's name for a log line: the PC characters as UTF-8, control
// codes as their PC symbols, so the line holds no control byte.
std::string name_for_log(const char* name, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && name[i] != '\0'; ++i) out += platform::cp437_utf8(static_cast<uint8_t>(name[i]));
  return out;
}

void log_wrong_password(const char* command) {
  platform::LocalTime t = platform::clock().local_time();
  std::fprintf(stderr,
               "corvane: node %d: wrong sysop password for %s from \"%s\" at "
               "%04d-%02d-%02d %02d:%02d:%02d (%d of %d)\n",
               node, command, name_for_log(caller.username, sizeof caller.username).c_str(), t.year, t.month, t.day,
               t.hour, t.minute, t.second, password_failures, PASSWORD_STRIKES);
}

std::string caller_name() { return field_text(caller.username); }

std::string now_text() {
  platform::LocalTime t = platform::clock().local_time();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// A caller may ask for a refused prompt as fast as the line carries the
// command: the first few refusals a minute per name are logged, then a
// count of the rest.
platform::LogThrottle refusal_throttle;

void say_refusals_left_out(const std::string& name, uint64_t left_out) {
  if (left_out == 0) return;
  std::fprintf(stderr, "corvane: node %d: %llu more refusals of the sysop prompts to \"%s\" were not logged\n", node,
               static_cast<unsigned long long>(left_out), name.c_str());
}

// The day's bound of wrong answers reached under this name, on any node:
// no prompt, the command does nothing (as without a system password), and
// a line on standard error.
bool prompts_refused(const char* command) {
  const std::string name = caller_name();
  Strikes strikes = strikes_today(name);
  if (strikes.count < PASSWORD_DAY_BOUND) return false;
  const std::string shown = name_for_log(name.c_str(), name.size());
  int64_t now = platform::clock().now();
  for (const auto& [source, left_out] : refusal_throttle.expired(now)) say_refusals_left_out(source, left_out);
  platform::LogThrottle::Verdict verdict = refusal_throttle.admit(shown, now);
  say_refusals_left_out(shown, verdict.left_out);
  if (verdict.write)
    std::fprintf(stderr,
                 "corvane: node %d: sysop prompt for %s refused to \"%s\" at %s: %d wrong sysop passwords within "
                 "a day\n",
                 node, command, shown.c_str(), now_text().c_str(), strikes.count);
  return true;
}

// A pause of whole seconds, a quarter of a second at a time, so that a
// caller who hangs up meanwhile is noticed at once. True when the carrier
// is gone.
bool pause_watching_carrier(int seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 250) {
    if (carrier_lost()) return true;
    pause_ms(250);
  }
  return carrier_lost();
}

// Right: go on with the command; Wrong: back to the menu; Gone: the
// session ends (the caller hung up, or the last strike).
enum class Answer { Right, Wrong, Gone };

// After a wrong answer: a line on standard error, the wait, which doubles
// with each failure of the session, and on the last strike the session
// ends as with Q.
Answer wrong_password(const char* command) {
  ++password_failures;
  log_wrong_password(command);
  // Counted for the day as well, under the caller's name, for every node.
  Strikes strikes = add_strike(caller_name());
  if (strikes.count == PASSWORD_DAY_BOUND)
    std::fprintf(stderr,
                 "corvane: node %d: \"%s\" has given %d wrong sysop passwords within a day; the sysop prompts are "
                 "refused to that name until a day after the first\n",
                 node, name_for_log(caller.username, sizeof caller.username).c_str(), strikes.count);
  if (pause_watching_carrier(password_wait_seconds(password_failures))) return Answer::Gone;
  if (password_failures >= PASSWORD_STRIKES) {
    quit();
    return Answer::Gone;
  }
  return Answer::Wrong;
}

// The password prompt for a sysop command; the entry is not echoed. With
// `exact` upper and lower case are distinguished and a mismatch is told;
// otherwise the case does not matter and a mismatch is silent.
Answer sysop_password(const char* command, bool exact) {
  if (prompts_refused(command)) return Answer::Wrong;
  print_markup("\n\n^%dPassword\n^%d: ^%d", text_color(), bracket_color(), text_color());
  char entry[PASSWORD_MAX + 1] = {};
  echo_off = true;
  input_line(entry, PASSWORD_MAX);
  echo_off = false;
  if (carrier_lost()) return Answer::Gone;
  bool right = exact ? std::string(entry) == system_password : same_ignoring_case(entry, system_password);
  if (right) return Answer::Right;
  if (exact) print_markup("\n\n^%dInvalid password.^0\n\n", text_color());
  return wrong_password(command);
}

enum class Next { Menu, End };

Next after(Answer a) { return a == Answer::Gone ? Next::End : Next::Menu; }

Next print_file_command() {
  Answer a = sysop_password("PRINTFILE", true);
  if (a != Answer::Right) return after(a);
  print_markup("\n^%dFilename?\n^%d: ^%d", text_color(), bracket_color(), text_color());
  char name[FILENAME_MAX_LENGTH + 1] = {};
  input_line(name, FILENAME_MAX_LENGTH);
  if (name[0] != '\0') show_file(name);
  return Next::Menu;
}

// The sysop's shell on the caller's terminal: the command processor runs
// the shell on the pseudo-terminal joined to the port. The port and the
// window stay as they are; nothing is logged.
Next dos_command() {
  Answer a = sysop_password("DOS", false);
  if (a != Answer::Right) return after(a);
  std::vector<std::string> words = command_words((command_processor() + " /C " + SHELL_COMMAND).c_str());
  if (!words.empty()) platform::spawner().run_and_wait(words, true, "", true);
  return Next::Menu;
}

// An editor behind the exact password.
Next editor_command(const char* command, void (*editor)()) {
  Answer a = sysop_password(command, true);
  if (a == Answer::Right) editor();
  return after(a);
}

void page_back() {
  for (int16_t set = static_cast<int16_t>(current_menu_set - 1); set >= FIRST_SET; --set) {
    if (set_holds_game(set)) {
      current_menu_set = set;
      return;
    }
  }
  for (int16_t set = LAST_SET; set >= FIRST_SET; --set) {
    if (set_holds_game(set)) {
      current_menu_set = set;
      return;
    }
  }
  current_menu_set = FIRST_SET;
}

void page_forward() {
  for (int16_t set = static_cast<int16_t>(current_menu_set + 1); set <= LAST_SET; ++set) {
    if (set_holds_game(set)) {
      current_menu_set = set;
      return;
    }
  }
  current_menu_set = FIRST_SET;
}

// One entered command, first matching rule only.
Next dispatch(const std::string& text) {
  int game = find_game(text);
  if (game >= 0) return choose_game(game) ? Next::End : Next::Menu;

  const bool sysop = system_password[0] != '\0';
  if (same_ignoring_case(text, "PRINTFILE")) return sysop ? print_file_command() : Next::Menu;
  if (same_ignoring_case(text, "DOS")) return sysop ? dos_command() : Next::Menu;
  switch (text.empty() ? '\0' : text[0]) {
    case '!': return sysop ? editor_command("!", hooks.config_editor) : Next::Menu;
    case '*': return sysop ? editor_command("*", hooks.game_editor) : Next::Menu;
    case '<': page_back(); return Next::Menu;
    case '>': page_forward(); return Next::Menu;
    case 'Q':
    case 'q': quit(); return Next::End;
    default: return Next::Menu;
  }
}

// A caller who asked for a game by its command goes straight into it,
// through the checks a choice from the menu passes, and back to the BBS
// that sent them when it ends (or a check refuses it). False when there
// is no such game (or it is hidden): the menu then shows as usual.
bool straight_to_game() {
  if (caller.door[0] == '\0') return false;
  int game = find_game(field_text(caller.door));
  if (game < 0) return false;
  current_menu_set = games[game].menu_set.get();
  if (!choose_game(game) && !carrier_lost()) quit();
  return true;
}

}  // namespace

int password_wait_seconds(int failures) {
  constexpr int FIRST = 3, LONGEST = 30;
  int seconds = FIRST;
  for (int n = 1; n < failures && seconds < LONGEST; ++n) seconds *= 2;
  return seconds < LONGEST ? seconds : LONGEST;
}

void run_session() {
  password_failures = 0;
  show_cursor();
  caller.door[0] = '\0';  // only a block that names a game asks for one
  receive_caller_info();
  // The line dropped while the caller's details were asked for: there is
  // no caller to show a menu to. Back to idle without a word on the line.
  if (carrier_gone) return;
  last_tick = static_cast<int32_t>(platform::clock().now());
  std::snprintf(status_user, sizeof status_user, "%.20s", caller.username);
  in_session = true;
  write_node_state(NodeActivity::Menu);
  draw_status_bar();
  if (straight_to_game()) return;
  if (file_exists("NEWS.TXT")) show_file("NEWS.TXT");

  for (;;) {
    show_menu();
    show_prompt();
    char entry[COMMAND_MAX + 1] = {};
    input_line(entry, COMMAND_MAX);
    if (carrier_lost()) return;
    if (dispatch(entry) == Next::End) return;
  }
}

}  // namespace host
