#include "convert/convert_records.h"

#include <cstring>

namespace convert {

namespace {

// Copy a text up to and including its terminator; a source that fills its
// field without one is cut so the target keeps a terminator too.
template <size_t N, size_t M>
void copy_text(char (&to)[N], const char (&from)[M]) {
  static_assert(N >= M);
  size_t length = strnlen(from, M);
  if (length >= N) length = N - 1;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

void convert_game(const GameRecord10& old_game, records::GameRecord& new_game) {
  copy_text(new_game.title, old_game.title);
  new_game.command[0] = old_game.command;
  new_game.command[1] = '\0';
  new_game.ansi_only = old_game.ansi_only.get();
  new_game.times_played = old_game.times_played.get();
  new_game.min_age = old_game.min_age.get();
  new_game.drop_type = old_game.drop_type.get();
  new_game.menu_set = 1;
  new_game.lock = 1;
  new_game.filename[0] = '\0';
}

void convert_config(const ConfigRecord10& old_config, records::ConfigRecord& new_config) {
  copy_text(new_config.menu_header, old_config.menu_header);
  copy_text(new_config.sysop_name, old_config.sysop_name);
  copy_text(new_config.system_name, old_config.system_name);
  copy_text(new_config.maint_time, old_config.maint_time);
  std::memcpy(new_config.files_path, ".\\", 3);
  new_config.text_color = old_config.text_color.get();
  new_config.bracket_color = old_config.bracket_color.get();
  new_config.command_color = old_config.command_color.get();
}

}  // namespace convert
