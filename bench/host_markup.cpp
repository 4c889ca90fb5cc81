// print_markup throughput: menu-like markup lines formatted, walked and
// sent to a port that throws the bytes away, with the local window kept up
// to date in a memory screen.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "host/term/local_screen.h"
#include "host/term/markup.h"
#include "platform/fake_clock.h"
#include "platform/port.h"
#include "platform/screen.h"

namespace {

// A port that counts what it is sent and never receives.
class SinkPort : public platform::Port {
 public:
  void init() override {}
  void deinit() override {}
  void set_line(long) override {}
  // Both send and write add to the same count, so the total holds whether the output goes out byte
  // by byte or in runs.
  void send(uint8_t) override { ++sent; }
  uint8_t receive() override { return 0; }
  bool byte_waiting() override { return false; }
  bool carrier() override { return true; }
  bool wait_input(int, int) override { return false; }
  size_t read_some(uint8_t*, size_t) override { return 0; }
  void write(const uint8_t*, size_t size) override { sent += size; }
  size_t sent = 0;
};

// Installs the fakes for one benchmark and uninstalls them in the destructor body, which runs
// before the members are destroyed, so the platform never keeps a pointer to a dead one.
struct Setup {
  Setup() {
    platform::use_clock(&clock);
    platform::use_port(&port);
    screen = platform::make_memory_screen(&console);
    platform::use_screen(screen.get());
    host::reset_host_state();
    host::reset_caller();
    host::set_window_top(1);
    host::clear_window();
  }
  ~Setup() {
    platform::use_screen(nullptr);
    platform::use_port(nullptr);
    platform::use_clock(nullptr);
  }
  platform::FakeClock clock;
  SinkPort port;
  std::string console;
  // Declared after console so that it is destroyed first, since it was given that string's
  // address.
  std::unique_ptr<platform::Screen> screen;
};

void run_lines(benchmark::State& state, int graphics) {
  Setup s;
  // Set after Setup is built, because its constructor calls reset_caller.
  host::caller.graphics = static_cast<uint8_t>(graphics);
  for (auto _ : state) {
    // The 20 lines here must match the 20 in the per-line counter below. The last argument runs
    // from 0 to 703.
    for (int i = 0; i < 20; ++i)
      host::print_markup("^%d[^%d%-3s^%d] ^%d%-40s ^%dplayed %5d\n", 2, 4, "LRD", 2, 3, "Legend of the Red Dragon", 9,
                         i * 37);
  }
  state.SetBytesProcessed(static_cast<int64_t>(s.port.sent));
  state.counters["port_bytes_per_line"] =
      static_cast<double>(s.port.sent) / static_cast<double>(state.iterations() * 20);
}

void BM_PrintMarkupWithGraphics(benchmark::State& state) { run_lines(state, 1); }
void BM_PrintMarkupWithoutGraphics(benchmark::State& state) { run_lines(state, 0); }

void BM_PrintMarkupLongText(benchmark::State& state) {
  Setup s;
  host::caller.graphics = 1;
  std::string text(500, 'x');
  // Puts "^3" at 0, 50 and so on up to 450: ten codes, each followed by 48 letters. A new length
  // must leave room for the second character of the last pair; 501 would write past the end.
  for (size_t i = 0; i < text.size(); i += 50) text[i] = '^', text[i + 1] = '3';
  for (auto _ : state) host::print_markup("%s", text.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(s.port.sent));
}

BENCHMARK(BM_PrintMarkupWithGraphics);
BENCHMARK(BM_PrintMarkupWithoutGraphics);
BENCHMARK(BM_PrintMarkupLongText);

}  // namespace

BENCHMARK_MAIN();
