// The game table: 75 slots of Game records and the count in use, moved
// between memory and GAMES.DAT as raw 98-byte records.
#include "host/data/game_table.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

records::GameRecord games[GAME_TABLE_SLOTS];
int16_t game_count = 0;

const char drop_type_names[DROP_TYPES][25] = {"Chain Text", "Door Info", "Door Sys", "Door32"};
const char drop_type_short_names[DROP_TYPES][25] = {"Chain", "Dorinfo", "DoorSys", "Door32"};

const char* drop_type_name(int16_t drop_type) {
  if (drop_type < 0 || drop_type >= DROP_TYPES) return "Unknown";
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

// The same game: every byte alike but the play count.
bool same_game(const records::GameRecord& a, const records::GameRecord& b) {
  records::GameRecord x = a, y = b;
  x.times_played = 0;
  y.times_played = 0;
  return std::memcmp(&x, &y, sizeof x) == 0;
}

// The whole records GAMES.DAT holds now, at most a table's worth; false
// when it is not there or cannot be read.
bool read_records(const std::string& path, std::vector<records::GameRecord>& out) {
  out.clear();
  int64_t size = platform::file_size(path);
  if (size < 0) return false;
  size_t in_file = static_cast<size_t>(size) / records::GAME_RECORD_SIZE;
  out.resize(in_file < GAME_TABLE_SLOTS ? in_file : GAME_TABLE_SLOTS);
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  size_t got = out.empty() ? 0 : fread(out.data(), records::GAME_RECORD_SIZE, out.size(), f);
  bool ok = !ferror(f) && got == out.size();
  fclose(f);
  return ok;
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

bool save_play(int16_t index) {
  if (index < 0 || index >= game_count || index >= GAME_TABLE_SLOTS) return false;
  records::GameRecord& game = games[index];
  begin_critical();
  std::string path = games_path();
  std::vector<records::GameRecord> now;
  bool counted = false;
  if (!path.empty() && read_records(path, now)) {
    // The plays other nodes counted since this node read the table.
    for (size_t i = 0; i < now.size() && i < static_cast<size_t>(game_count); ++i)
      if (same_game(now[i], games[i])) games[i].times_played = now[i].times_played;
    // This game where it lies now: at its place, or where another node's
    // editor moved it.
    size_t at = now.size();
    if (static_cast<size_t>(index) < now.size() && same_game(now[index], game)) at = static_cast<size_t>(index);
    for (size_t i = 0; i < now.size() && at == now.size(); ++i)
      if (same_game(now[i], game)) at = i;
    if (at < now.size()) {
      now[at].times_played = static_cast<int16_t>(now[at].times_played.get() + 1);
      game.times_played = now[at].times_played;
      counted = platform::replace_file(path, now.data(), now.size() * records::GAME_RECORD_SIZE);
    } else {
      // Changed or deleted on another node: its edit stands, and this
      // play is counted here only.
      game.times_played = static_cast<int16_t>(game.times_played.get() + 1);
      std::fprintf(stderr, "corvane: \"%s\" is no longer in GAMES.DAT as this node knows it; the play is not saved\n",
                   field_text(game.title).c_str());
    }
  } else {
    // No table on disk to count into: this node's table is the table.
    game.times_played = static_cast<int16_t>(game.times_played.get() + 1);
    int count = game_count > GAME_TABLE_SLOTS ? GAME_TABLE_SLOTS : game_count;
    counted =
        !path.empty() && platform::replace_file(path, games, static_cast<size_t>(count) * records::GAME_RECORD_SIZE);
  }
  end_critical();
  return counted;
}

}  // namespace host
