// dataconv on any pair of files: run in the scratch directory on a
// GAMES.DAT and a CORVANE.CFG made of the input. The first byte chooses
// the setting:
//   bit 0  GAMES.DAT exists       bit 2  GAMES.DAT is a directory instead
//   bit 1  CORVANE.CFG exists     bit 3  CORVANE.CFG is a directory instead
//   bit 4  the files are named in lower case (DOS names are case-blind)
// the next two bytes (little-endian) are the length of GAMES.DAT, and the
// rest of the input (after GAMES.DAT) is CORVANE.CFG. The result is checked
// against the conversion's rules: what a success writes, what a refusal or
// an error leaves alone, no temporary file left behind, and a second run on
// its own output converting nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "convert/dataconv.h"
#include "convert/layout10.h"
#include "fuzz/harness.h"
#include "records/config_record.h"
#include "records/game_record.h"

namespace {

namespace fs = std::filesystem;

// Run the converter, its standard output as text.
std::string run_converter() {
  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  FUZZ_CHECK(out != nullptr);
  FUZZ_CHECK(convert::run_dataconv(out) == 0);
  std::fclose(out);
  std::string result(text, length);
  std::free(text);
  return result;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::set<std::string> names_in_scratch() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fuzz::scratch())) names.insert(e.path().filename().string());
  return names;
}

// The 1.5 record the mapping makes of a 1.0 record.
std::string converted_game(const uint8_t* old) {
  std::string r(records::GAME_RECORD_SIZE, '\0');
  size_t title = strnlen(reinterpret_cast<const char*>(old), 41);
  if (title > 40) title = 40;
  std::memcpy(&r[0], old, title);
  r[41] = static_cast<char>(old[41]);
  std::memcpy(&r[45], old + 42, 2);  // ansi_only
  std::memcpy(&r[47], old + 46, 2);  // times_played
  std::memcpy(&r[49], old + 48, 2);  // min_age
  std::memcpy(&r[51], old + 50, 2);  // drop_type
  r[53] = 1;                         // menu_set
  r[55] = 1;                         // lock
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::InScratch in_scratch;
  const uint8_t flags = data[0];
  size_t games_size = static_cast<size_t>(data[1] | (data[2] << 8));
  games_size = std::min(games_size, size - 3);
  const std::string games(reinterpret_cast<const char*>(data + 3), games_size);
  const std::string cfg(reinterpret_cast<const char*>(data + 3 + games_size), size - 3 - games_size);
  const bool lower = (flags & 16) != 0;
  const char* games_name = lower ? "games.dat" : "GAMES.DAT";
  const char* cfg_name = lower ? "corvane.cfg" : "CORVANE.CFG";
  const bool games_dir = (flags & 4) != 0, cfg_dir = (flags & 8) != 0;
  const bool games_file = !games_dir && (flags & 1) != 0;
  const bool cfg_file = !cfg_dir && (flags & 2) != 0;
  if (games_dir) fs::create_directory(fuzz::scratch() / games_name);
  if (cfg_dir) fs::create_directory(fuzz::scratch() / cfg_name);
  if (games_file) fuzz::write_file(games_name, reinterpret_cast<const uint8_t*>(games.data()), games.size());
  if (cfg_file) fuzz::write_file(cfg_name, reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size());
  const std::set<std::string> names_before = names_in_scratch();

  const std::string out = run_converter();

  // Nothing but the two files, under their own names.
  FUZZ_CHECK(names_in_scratch() == names_before);
  const std::string games_after = games_file ? fuzz::read_file(games_name) : "";
  const std::string cfg_after = cfg_file ? fuzz::read_file(cfg_name) : "";

  if (!games_file || has(out, "Nothing was converted.")) {
    // No games file, or a file already at 1.5: nothing changes.
    if (games_file) FUZZ_CHECK(games_after == games);
    if (cfg_file) FUZZ_CHECK(cfg_after == cfg);
    FUZZ_CHECK(!has(out, "Successfully"));
    if (!games_file) FUZZ_CHECK(out == "\nGames file not found....");
    return 0;
  }

  // The games: the first 75 whole 1.0 records, each mapped.
  const size_t count = std::min<size_t>(games.size() / convert::GAME_RECORD10_SIZE, convert::TABLE_SLOTS);
  FUZZ_CHECK(games_after.size() == count * records::GAME_RECORD_SIZE);
  for (size_t i = 0; i < count; ++i) {
    const auto* old = reinterpret_cast<const uint8_t*>(games.data()) + i * convert::GAME_RECORD10_SIZE;
    FUZZ_CHECK(games_after.compare(i * records::GAME_RECORD_SIZE, records::GAME_RECORD_SIZE, converted_game(old)) == 0);
  }

  if (!cfg_file) {
    FUZZ_CHECK(has(out, "\nError reading config file!"));
    return 0;
  }
  FUZZ_CHECK(has(out, "\n\nSuccessfully converted to version 1.5 from version 1.0.\n"));
  FUZZ_CHECK(cfg_after.size() == records::CONFIG_RECORD_SIZE);
  FUZZ_CHECK(cfg_after.compare(165, 3, std::string(".\\\0", 3)) == 0);
  std::string old_cfg = cfg.substr(0, convert::CONFIG_RECORD10_SIZE);
  old_cfg.resize(convert::CONFIG_RECORD10_SIZE, '\0');
  FUZZ_CHECK(cfg_after.compare(246, 6, old_cfg, 165, 6) == 0);
  // Each text: the old one up to its terminator, cut to keep one.
  const size_t text_at[] = {0, 81, 113, 145}, text_size[] = {81, 32, 32, 20};
  for (int t = 0; t < 4; ++t) {
    size_t len = strnlen(old_cfg.data() + text_at[t], text_size[t]);
    if (len == text_size[t]) --len;
    FUZZ_CHECK(cfg_after.compare(text_at[t], len, old_cfg, text_at[t], len) == 0);
    for (size_t i = len; i < text_size[t]; ++i) FUZZ_CHECK(cfg_after[text_at[t] + i] == '\0');
  }

  // Its own output is never converted again.
  const std::string again = run_converter();
  FUZZ_CHECK(has(again, "Nothing was converted."));
  FUZZ_CHECK(fuzz::read_file(games_name) == games_after);
  FUZZ_CHECK(fuzz::read_file(cfg_name) == cfg_after);
  return 0;
}
