// Door launch and the running of external programs: the lock file, the
// drop file, the play count, the debug log, and the hand-over of the screen
// and the port to the program.
#include "host/core/door_launch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/core/caller_info.h"
#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/door_rules.h"
#include "host/data/drop_files.h"
#include "host/data/fields.h"
#include "host/data/game_lock.h"
#include "host/data/game_table.h"
#include "host/data/host_state.h"
#include "host/data/node_state.h"
#include "host/term/local_screen.h"
#include "host/term/markup.h"
#include "host/term/port_driver.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/dos_path.h"
#include "platform/files.h"
#include "platform/spawn.h"

namespace host {

namespace {

constexpr size_t WORK_AREA = 160;  // the command line and its terminator
constexpr size_t MAX_WORDS = 29;   // and the closing null entry
constexpr int DROP_FILE_PAUSE_MS = 100;

// One line appended to debug.<node>, bytes as they are. A log that cannot
// be opened is skipped.
void append_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void append_log(const char* format, ...) {
  char name[32];
  std::snprintf(name, sizeof name, "debug.%0d", node);
  std::string path = platform::dos_path(name);
  if (path.empty()) return;
  std::FILE* log = std::fopen(path.c_str(), "ab");
  if (!log) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fclose(log);
}

// doors.<node> as a Linux path: the standard error of the programs the
// node runs is appended there. Empty when the name is refused.
std::string door_log_path() {
  char name[32];
  std::snprintf(name, sizeof name, "doors.%d", node);
  return platform::dos_path(name);
}

// PC characters as UTF-8, control codes as their PC symbols.
std::string utf8_text(const char* text) {
  std::string s;
  for (const char* p = text; *p; ++p) s += platform::cp437_utf8(static_cast<uint8_t>(*p));
  return s;
}

// The line that heads each run in the door log: the time and the title.
void head_door_log(const std::string& path, const char* title) {
  platform::LocalTime t = platform::clock().local_time();
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string line = std::string("--- ") + when + " " + utf8_text(title);
  // Owner only, as the spawner makes it: what doors say may name the
  // caller. A log that cannot be opened: the spawner says why.
  platform::append_private(path, line + "\n");
}

// The command line cut into words at every blank from the second
// character on; empty words are kept. False when it does not fit the work
// area or has more words than the vector holds.
bool split_words(const char* command, std::vector<std::string>& words) {
  words.clear();
  size_t length = strnlen(command, WORK_AREA);
  if (length >= WORK_AREA) return false;
  std::string word(command, length > 0 ? 1 : 0);
  for (size_t i = 1; i < length; ++i) {
    if (command[i] == ' ') {
      words.push_back(word);
      word.clear();
      if (words.size() >= MAX_WORDS) return false;
    } else {
      word += command[i];
    }
  }
  words.push_back(word);
  return true;
}

// A program that could not be started, said on standard error with the
// reason: the sysop learns of it, not only the caller ("Error starting
// door."). Nothing is said when the reason is not known.
void say_not_started(const char* command, const char* title, const std::string& why) {
  if (why.empty()) return;
  std::string what = std::strcmp(command, title) == 0 ? utf8_text(command)
                                                      : "\"" + utf8_text(title) + "\" (" + utf8_text(command) + ")";
  std::fprintf(stderr, "corvane: node %d: %s did not start: %s\n", node, what.c_str(), why.c_str());
}

}  // namespace

std::vector<std::string> command_words(const char* command) {
  std::vector<std::string> words;
  if (!split_words(command, words)) words.clear();
  return words;
}

std::string command_processor() {
  if (const char* comspec = std::getenv("COMSPEC"); comspec != nullptr) return comspec;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "command-processor";
  return (self.parent_path() / "command-processor").string();
}

int run_program(const char* command) { return run_program(command, command, nullptr); }

int run_program(const char* command, const char* title) { return run_program(command, title, nullptr); }

int run_program(const char* command, const char* title, const platform::DoorBox* box) {
  append_log("Executing -> %s\r\n", command);

  std::vector<std::string> words;
  bool fits = split_words(command, words);
  std::string door_log = fits ? door_log_path() : std::string();
  if (!door_log.empty()) head_door_log(door_log, title);

  set_window_top(0);
  port_open(0);
  int result = fits ? platform::spawner().run_and_wait(words, !local_mode, door_log, in_session, box) : -1;
  if (result == -1)
    say_not_started(command, title,
                    fits ? platform::spawner().start_error()
                         : "the command line is longer than 159 characters or has more than 29 words");

  append_log("Returning from -> %s (%d)\r\n", command, result);

  port_open(1);
  set_baud(baud);
  set_window_top(1);
  draw_status_bar();
  clear_window();
  if (in_session && !carrier_lost()) receive_caller_info();
  if (result == -1) print_markup("\n\n^%dError starting door.^0\n", config.text_color.get());
  return result;
}

bool launch_game(int16_t index) {
  if (index < 0 || index >= game_count || index >= GAME_TABLE_SLOTS) return false;
  records::GameRecord& game = games[index];
  const int text = config.text_color.get();
  const int bracket = config.bracket_color.get();
  // Only the lock this node made is removed afterwards.
  const std::string lock = game_lock_path(index);
  bool held = false;

  if (game.lock.get() != 0) {
    print_markup("\n\n^%dAttempting game lock ^%d\xFE ^0", text, bracket);
    pause_ms(250);
    LockTaken taken = take_game_lock(index);
    if (taken == LockTaken::Refused) {
      print_markup("^%dFailed!", text);
      print_markup("\n\n^%dThat game is in use by another node.^0\n", text);
      pause_ms(2000);
      return false;
    }
    if (taken == LockTaken::Unwritten) {
      // Made but nameless, and given back: no door on a disk that full.
      print_markup("^%dFailed!", text);
      print_markup("\n\n^%dThe game lock could not be written; please tell the sysop.^0\n", text);
      pause_ms(2000);
      return false;
    }
    // A lock that cannot be made at all (a read-only directory): the game
    // goes on without one, and the caller is told so.
    held = taken == LockTaken::Taken;
    print_markup(held ? "^%dDone." : "^%dNot possible; the game runs unlocked.", text);
  }

  int16_t type = game.drop_type.get();
  print_markup("\n\n^%dWriting %s ^%d\xFE ", text, drop_type_name(type), bracket);
  // A moment on the Writing line, short: a DOS door's emulator still has
  // to start after it, and the caller's key should reach the door's first
  // word within a second.
  pause_ms(DROP_FILE_PAUSE_MS);
  if (!write_drop_file(type)) {
    // A door must never run on the file an earlier caller left: no game.
    print_markup("^%dFailed!", text);
    print_markup("\n\n^%dThe door file could not be written; please tell the sysop.^0\n", text);
    pause_ms(2000);
    if (held) platform::remove_file(lock);
    return false;
  }
  print_markup("^%ddone.^0", text);
  print_markup("\n\n^%dLoading %s, please wait.....", text, field_text(game.title).c_str());

  // A caller gone by now plays nothing: the door, finding the line already
  // down, would wait for them for ever, and its lock with it.
  if (carrier_lost()) {
    if (held) platform::remove_file(lock);
    return true;
  }

  save_play(index);  // counted into the table as other nodes left it

  // COMSPEC, a 40-character file name and the node fit easily; a longer
  // COMSPEC makes a line that run_program refuses, never a cut one.
  std::string processor = command_processor();
  std::string filename = field_text(game.filename);
  std::vector<char> line(processor.size() + filename.size() + 32);
  std::snprintf(line.data(), line.size(), "%s /C %s %d", processor.c_str(), filename.c_str(), node);
  write_node_state(NodeActivity::Game, index);
  platform::DoorBox box = game_box(filename, processor);
  run_program(line.data(), field_text(game.title).c_str(), &box);
  if (!carrier_lost()) write_node_state(NodeActivity::Menu);

  if (held) platform::remove_file(lock);
  return carrier_lost();
}

}  // namespace host
