/*
 * Upgrades the games file and the configuration file from layout 1.0 to 1.5, replacing each in
 * place. run_dataconv reads the head of the games file, stops if either file already looks
 * converted, and then maps first the games and then the configuration through the shared work
 * area. That area is cleared at the start because the mapping fills only part of each new record,
 * and the rest is written out as it stands.
 */
#include "convert/dataconv.h"

#include <cstring>
#include <string>
#include <vector>

#include "convert/convert_records.h"
#include "convert/layout_check.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace convert {

WorkArea work;

void reset_work() { std::memset(&work, 0, sizeof work); }

namespace {

constexpr const char* GAMES_FILE = "GAMES.DAT";
constexpr const char* CONFIG_FILE = "CORVANE.CFG";

// An empty result from dos_path falls back to the plain name, so later opens still have a path to
// try.
std::string resolve(const char* name) {
  std::string path = platform::dos_path(name);
  return path.empty() ? std::string(name) : path;
}

// The first bytes of a file, up to `limit`.
std::vector<uint8_t> read_head(const std::string& path, size_t limit) {
  std::vector<uint8_t> bytes(limit);
  size_t got = 0;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    got = std::fread(bytes.data(), 1, limit, f);
    std::fclose(f);
  }
  // Trimmed to what was read, so the vector's size tells how many bytes are real; a file that
  // cannot be opened gives an empty vector.
  bytes.resize(got);
  return bytes;
}

}  // namespace

int run_dataconv(std::FILE* out) {
  reset_work();
  const std::string games_path = resolve(GAMES_FILE);
  const std::string config_path = resolve(CONFIG_FILE);

  // Games, reading.
  int64_t games_size = platform::file_size(games_path);
  // A negative size would become a huge record count once cast to unsigned below.
  if (games_size < 0) games_size = 0;
  uint32_t total = static_cast<uint32_t>(static_cast<uint64_t>(games_size) / GAME_RECORD10_SIZE);
  std::FILE* games_in = std::fopen(games_path.c_str(), "rb");
  // Some systems let a directory be opened for reading, so a successful open alone does not prove
  // there is a games file.
  if (!games_in || !platform::is_regular_file(games_path)) {
    if (games_in) std::fclose(games_in);
    std::fputs("\nGames file not found....", out);
    return 0;
  }
  std::fclose(games_in);

  // Files already at 1.5 are left alone, before anything is changed.
  std::vector<uint8_t> head = read_head(games_path, static_cast<size_t>(TABLE_SLOTS) * records::GAME_RECORD_SIZE);
  bool games_new = games_is_15(games_size, head.data(), head.size());
  bool config_new = platform::is_regular_file(config_path) && config_is_15(platform::file_size(config_path));
  if (games_new || config_new) {
    if (games_new) std::fputs("\nGAMES.DAT is already in the version 1.5 layout.", out);
    if (config_new) std::fputs("\nCORVANE.CFG is already in the version 1.5 layout.", out);
    std::fputs("\nNothing was converted.\n", out);
    return 0;
  }

  // A 5200-byte file gives a total of 100, so 75 games are converted and 25 are reported as left
  // out.
  work.count = static_cast<uint16_t>(total > TABLE_SLOTS ? TABLE_SLOTS : total);
  size_t available = head.size() / GAME_RECORD10_SIZE;
  // The size and the bytes were obtained separately; if fewer bytes arrived, this keeps the copy
  // below inside head.
  if (work.count > available) work.count = static_cast<uint16_t>(available);
  std::memcpy(work.old_games, head.data(), work.count * GAME_RECORD10_SIZE);

  // Games, converting.
  for (int i = 0; i < work.count; ++i) {
    std::fprintf(out, "\rProcessing game %d", i + 1);
    convert_game(work.old_games[i], work.new_games[i]);
  }
  if (total > work.count) {
    std::fprintf(out, "\nThe games file holds %lu games; the first %d were converted, %lu left out.",
                 static_cast<unsigned long>(total), static_cast<int>(work.count),
                 static_cast<unsigned long>(total - work.count));
  }

  // Games, writing: the old file stays whole if the new one cannot be put
  // in its place.
  std::string error;
  if (!platform::replace_file(games_path, work.new_games, work.count * records::GAME_RECORD_SIZE, &error)) {
    std::fprintf(stderr, "dataconv: %s not written: %s\n", GAMES_FILE, error.c_str());
  }

  std::fputs("\nProcessing configuration file.", out);

  // Configuration, reading; the file must be writable ("rb+").
  std::FILE* config_in = std::fopen(config_path.c_str(), "rb+");
  // This mode never creates a file, so a missing or write-protected configuration ends the run
  // here, after the games step.
  if (!config_in) {
    std::fputs("\nError reading config file!", out);
    return 0;
  }
  size_t got = std::fread(&work.old_config, 1, CONFIG_RECORD10_SIZE, config_in);
  (void)got;  // a short file leaves the rest zero
  std::fclose(config_in);

  convert_config(work.old_config, work.new_config);

  if (!platform::replace_file(config_path, &work.new_config, records::CONFIG_RECORD_SIZE, &error)) {
    std::fprintf(stderr, "dataconv: %s not written: %s\n", CONFIG_FILE, error.c_str());
    std::fputs("\nError reading config file!", out);
    return 0;
  }

  std::fputs("\n\nSuccessfully converted to version 1.5 from version 1.0.\n", out);
  return 0;
}

}  // namespace convert
