// GAMES.DAT of any size and content: loaded into the game table, then
// used as a host uses it. A caller pages through the menu sets and types
// the commands of the first games (launching those of the current set:
// lock file, drop file, play count, GAMES.DAT saved, the door started on
// the fake spawner, the block asked for again), and then the game editor
// lists, edits and sorts the table. Everything runs in the scratch
// directory (files_path ".\").
#include <filesystem>
#include <string>

#include "fuzz/harness.h"
#include "host/core/session.h"
#include "host/data/host_state.h"
#include "host/editors/game_editor.h"
#include "records/game_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::HostRun run;
  run.default_config();
  std::filesystem::create_directory(fuzz::scratch() / "NODE1");
  fuzz::write_file("GAMES.DAT", data, size);

  host::load_games();

  // The whole records of the file, at most the table's 75.
  size_t whole = size / records::GAME_RECORD_SIZE;
  size_t expected_count = whole < host::GAME_TABLE_SLOTS ? whole : host::GAME_TABLE_SLOTS;
  FUZZ_CHECK(host::game_count == static_cast<int16_t>(expected_count));
  FUZZ_CHECK(std::memcmp(host::games, data, expected_count * records::GAME_RECORD_SIZE) == 0);

  // The caller: graphics from the file's first byte, the block on every
  // request, and the commands of the first games typed one by one.
  const int graphics = size > 0 ? (data[0] & 1) : 1;
  run.port.reply = fuzz::caller_block(graphics, 50, 60);
  // The block at the start and after each of up to four launches; a
  // title with 0xA7 in it asks for more, and each answer is read as keys.
  run.port.max_replies = 5;
  for (int i = 0; i < host::game_count && i < 4; ++i) {
    const auto& command = host::games[i].command;
    run.port.type(std::string(command, strnlen(command, sizeof command)) + "\r");
  }
  run.port.type("<\r>\r>\r<\rQ\r");
  host::run_session();
  fuzz::check_cursor();

  // Every start went to the spawner as a vector of at most 29 words.
  for (const auto& argv : run.spawner.runs) {
    FUZZ_CHECK(argv.size() >= 2 && argv.size() <= 29);
    FUZZ_CHECK(argv[1] == "/C");
  }
  if (!run.spawner.runs.empty()) {
    // A launch saves the table: whole records, as many as it holds.
    std::string saved = fuzz::read_file("GAMES.DAT");
    FUZZ_CHECK(saved.size() == static_cast<size_t>(host::game_count) * records::GAME_RECORD_SIZE);
  }

  // The game editor as a caller with the password reaches it: list (with
  // its page questions), edit the first game and keep it, sort, quit. The
  // line drops when the keys run out.
  host::in_session = true;
  host::last_tick = static_cast<int32_t>(run.clock.now());
  host::caller.time = 60;
  run.port.reconnect();
  run.port.max_replies = run.port.replies();  // no block here: a title's 0xA7 would only
                                              // feed the editor hundreds of keys
  run.port.type("YYYE1\rQYSYYYQ");
  host::game_editor();
  FUZZ_CHECK(host::game_count >= 0 && host::game_count <= host::GAME_TABLE_SLOTS);
  // A table the editor wrote holds whole records.
  std::string saved = fuzz::read_file("GAMES.DAT");
  if (saved != std::string(reinterpret_cast<const char*>(data), size))
    FUZZ_CHECK(saved.size() % records::GAME_RECORD_SIZE == 0);
  fuzz::check_cursor();
  return 0;
}
