// The screen renderer: what a full-screen change costs (every cell new,
// as after a clear and a screen file), a one-cell change (the clock's
// second), and the ANSI interpreter on a status-bar line.
#include <benchmark/benchmark.h>

#include "platform/screen_buffer.h"
#include "platform/screen_renderer.h"

using namespace platform;

namespace {

// Characters stay within 0x20 to 0xFE, so no control byte is written. Seeds 0 and 1 differ in both
// character and attribute at every cell: the top left gets 0x20 with 0x00, then 0x21 with 0x01.
void fill(ScreenBuffer& b, int seed) {
  for (int r = 0; r < SCREEN_ROWS; ++r)
    for (int c = 0; c < SCREEN_COLS; ++c) {
      b.set_cursor(r, c);
      b.write_char(static_cast<uint8_t>(0x20 + (r * 7 + c + seed) % 0xDF), static_cast<uint8_t>((r + c + seed) & 0xFF));
    }
}

void BM_RenderFullScreenChange(benchmark::State& state) {
  ScreenBuffer a, b;
  fill(a, 0);
  fill(b, 1);
  ScreenRenderer r;
  std::string out;
  // Rendering a before the loop keeps the first frame out of the timing; flip then starts with b,
  // so each timed frame differs from the one before in every cell.
  r.render(a, out);
  bool flip = false;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    r.render(flip ? a : b, out);
    flip = !flip;
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RenderFullScreenChange);

void BM_RenderClockTick(benchmark::State& state) {
  ScreenBuffer b;
  fill(b, 0);
  ScreenRenderer r;
  std::string out;
  r.render(b, out);
  uint8_t digit = '0';
  for (auto _ : state) {
    b.set_cursor(0, 79);
    b.write_char(digit, 0x70);
    // Wrapping from '9' to '0' still changes the cell on each pass. The first '0' does too, since
    // fill left 0x6F there.
    digit = digit == '9' ? '0' : digit + 1;
    out.clear();
    r.render(b, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RenderClockTick);

void BM_InterpretStatusBar(benchmark::State& state) {
  ScreenBuffer b;
  std::string bar =
      "\x1b[0;0H\x1b[0;30;47mSysop Name          \xb3 Ansi \xb3 DV \xb3 Corvane 1.7 \xb3 Online  \xb3 Node 1 \xb3"
      "           \x1b[0m";
  // The bar opens by homing the cursor and ends by resetting attributes, so repeated passes
  // overwrite the same row.
  for (auto _ : state) b.console_write(bar.data(), bar.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bar.size()));
}
BENCHMARK(BM_InterpretStatusBar);

}  // namespace

BENCHMARK_MAIN();
