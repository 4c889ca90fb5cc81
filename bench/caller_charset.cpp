// The cost of a UTF-8 caller line's translation next to the bridge it sits
// on: CP437 screen bytes (box lines, colours, text) turned into UTF-8 in
// the writes a task's batches make, and a UTF-8 caller's typing turned back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/filters/charset.h"

namespace {

// An ANSI menu screen as the host sends it: colour sequences, double box
// lines and plain text, repeated to the size of one batch.
std::string screen_bytes(size_t size) {
  std::string row = "\x1B[0;1;40;34m\xBA\x1B[0;1;33;40m    [G] Number Guess    guess my number \x1B[0;1;40;34m\xBA\r\n";
  row += "\xCC" + std::string(60, '\xCD') + "\xB9\r\n";
  std::string s;
  while (s.size() < size) s += row;
  s.resize(size);
  return s;
}

void BM_Cp437ToUtf8(benchmark::State& state) {
  const std::string in = screen_bytes(static_cast<size_t>(state.range(0)));
  kernel::Utf8Encoder e;
  e.home_after_clear = true;
  std::string out;
  for (auto _ : state) {
    out.clear();
    kernel::encode_utf8(e, reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["out_per_in"] = static_cast<double>(out.size()) / static_cast<double>(in.size());
}
BENCHMARK(BM_Cp437ToUtf8)->Arg(64)->Arg(8192);

void BM_Utf8ToCp437(benchmark::State& state) {
  const std::string cp437 = screen_bytes(static_cast<size_t>(state.range(0)));
  kernel::Utf8Encoder e;
  std::string in;
  kernel::encode_utf8(e, reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size(), in);
  std::vector<uint8_t> out(in.size() + 1);
  kernel::Utf8Decoder d;
  for (auto _ : state) {
    size_t n = kernel::decode_utf8(d, reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_Utf8ToCp437)->Arg(64)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
