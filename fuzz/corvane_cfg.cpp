// CORVANE.CFG of any size and content: loaded into the Configuration
// record, then used as a host uses it: the idle loop (status bar, clock,
// the maintenance time compared with the clock), the three drop files, the
// configuration editor's screen, and a caller session whose menu, prompts
// and launches carry the colours and names. files_path is put back to the
// scratch directory before anything that writes under it.
#include <filesystem>
#include <string>

#include "fuzz/harness.h"
#include "host/core/session.h"
#include "host/data/drop_files.h"
#include "host/data/host_state.h"
#include "host/editors/config_editor.h"
#include "records/config_record.h"

namespace {

int maintenance_runs = 0;
int stub_program(const char*) {
  ++maintenance_runs;
  return 0;
}
void stub_session() {}

records::GameRecord game(const char* title, const char* command, int drop_type) {
  records::GameRecord g{};
  std::snprintf(g.title, sizeof g.title, "%s", title);
  std::snprintf(g.command, sizeof g.command, "%s", command);
  g.drop_type = drop_type;
  g.menu_set = 1;
  g.lock = 1;
  std::snprintf(g.filename, sizeof g.filename, "door%d.sh", drop_type);
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::HostRun run;
  fuzz::write_file("CORVANE.CFG", data, size);

  host::load_config();

  // The leading bytes of the file, the rest as it was (zero).
  const size_t n = size < records::CONFIG_RECORD_SIZE ? size : records::CONFIG_RECORD_SIZE;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&host::config);
  FUZZ_CHECK(std::memcmp(bytes, data, n) == 0);
  for (size_t i = n; i < records::CONFIG_RECORD_SIZE; ++i) FUZZ_CHECK(bytes[i] == 0);
  // Reading never rewrites the file.
  FUZZ_CHECK(fuzz::read_file("CORVANE.CFG") == std::string(reinterpret_cast<const char*>(data), size));

  // The caller the drop files and the session use.
  host::caller.graphics = 1;
  run.port.reply = fuzz::caller_block(size > 0 ? data[size - 1] & 1 : 1, 50, 60);

  // Idle passes: the clock, the maintenance time, the port refresh. The
  // fake clock stands at 10:40:00 am.
  host::hooks.run_program = stub_program;
  host::hooks.run_session = stub_session;
  maintenance_runs = 0;
  host::comport = 1;
  host::baud = 2400;
  host::set_window_top(1);
  host::read_node_name();
  host::draw_status_bar();
  for (int i = 0; i < 3; ++i) FUZZ_CHECK(host::idle_pass());
  if (maintenance_runs > 0) FUZZ_CHECK(strncasecmp(host::config.maint_time, "10:40:0", 7) == 0);
  fuzz::check_cursor();

  // The drop files as built from the record.
  host::DropInputs in{&host::caller, &host::config, 1, 2400, 1, false, "10:40", "10:40"};
  FUZZ_CHECK(!host::build_chain_txt(in).empty());
  FUZZ_CHECK(!host::build_dorinfo(in).empty());
  FUZZ_CHECK(!host::build_door_sys(in).empty());

  // The configuration editor's screen, left without keeping anything.
  host::in_session = true;
  host::last_tick = static_cast<int32_t>(run.clock.now());
  host::caller.time = 60;
  run.port.reconnect();
  run.port.max_replies = 0;  // no block here: a text's 0xA7 would only feed the editor keys
  run.port.type("QN");
  host::config_editor();
  fuzz::check_cursor();

  // A caller session with three games, one per drop file, launched in
  // turn; then the sets paged and Q.
  std::filesystem::create_directory(fuzz::scratch() / "NODE1");
  host::reset_host_state();
  std::memcpy(&host::config, data, n);
  std::memset(host::config.files_path, 0, sizeof host::config.files_path);
  std::memcpy(host::config.files_path, ".\\", 2);
  host::games[0] = game("Chained", "1", 0);
  host::games[1] = game("Dorinfo", "2", 1);
  host::games[2] = game("Door Sys", "3", 2);
  host::game_count = 3;
  host::comport = 1;
  host::baud = 2400;
  run.port.reconnect();
  run.port.max_replies = run.port.replies() + 5;  // the start, three launches, one more
  run.port.type("1\r2\r3\r>\r<\rQ\r");
  host::run_session();
  fuzz::check_cursor();
  return 0;
}
