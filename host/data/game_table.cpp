// The game table: 75 slots of Game records and the count in use, moved
// between memory and GAMES.DAT as raw 98-byte records.
#include "host/data/game_table.h"

#include <cstdio>
#include <string>

#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

records::GameRecord games[GAME_TABLE_SLOTS];
int16_t game_count = 0;

const char drop_type_names[3][25] = {"Chain Text", "Door Info", "Door Sys"};
const char drop_type_short_names[3][25] = {"Chain", "Dorinfo", "DoorSys"};

const char* drop_type_name(int16_t drop_type) {
  if (drop_type < 0 || drop_type > 2) return "Unknown";
  return drop_type_names[drop_type];
}

namespace {

// The Linux path of "%sGAMES.DAT" under files_path. The field is copied up
// to its first zero (or its full width) so a record read raw from disk
// without a terminator cannot carry the format past the field.
std::string games_path() {
  const auto& field = config.files_path;
  char name[sizeof field + 16];
  snprintf(name, sizeof name, "%sGAMES.DAT", field_text(field).c_str());
  return platform::dos_path(name);
}

}  // namespace

uint32_t file_size(const char* path) {
  std::string linux_path = platform::dos_path(path);
  if (linux_path.empty()) return 0;
  int64_t size = platform::file_size(linux_path);
  if (size < 0) return 0;
  return static_cast<uint32_t>(size);
}

void load_games() {
  begin_critical();
  std::string path = games_path();
  // The size decides the count; a partial record at the end is not counted,
  // and a file longer than the table gives its first GAME_TABLE_SLOTS.
  uint32_t records_in_file = 0;
  if (!path.empty()) {
    int64_t size = platform::file_size(path);
    if (size > 0) records_in_file = static_cast<uint32_t>(size) / records::GAME_RECORD_SIZE;
  }
  uint32_t wanted = records_in_file < GAME_TABLE_SLOTS ? records_in_file : GAME_TABLE_SLOTS;
  game_count = 0;
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "rb");
  if (f != nullptr) {
    // Only whole records actually read count: a file that exists but cannot
    // be read (a directory, a read error) leaves the table empty.
    size_t got = fread(games, records::GAME_RECORD_SIZE, wanted, f);
    game_count = static_cast<int16_t>(got);
    fclose(f);
    if (records_in_file > wanted && got == wanted) {
      // The rest would be gone at the next save without a word.
      std::fprintf(stderr,
                   "corvane: GAMES.DAT holds %lu games; only the first %d are loaded, and the "
                   "next save keeps only those %d\n",
                   static_cast<unsigned long>(records_in_file), GAME_TABLE_SLOTS, GAME_TABLE_SLOTS);
    }
  }
  end_critical();
}

void save_games() {
  begin_critical();
  std::string path = games_path();
  int count = game_count;
  if (count < 0) count = 0;
  if (count > GAME_TABLE_SLOTS) count = GAME_TABLE_SLOTS;
  if (!path.empty()) {
    // Replaced whole: a reader on another node sees the old table or the new.
    platform::replace_file(path, games, static_cast<size_t>(count) * records::GAME_RECORD_SIZE);
  }
  end_critical();
}

}  // namespace host
