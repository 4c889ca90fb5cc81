// How long the host takes to read a full user-information block: from the
// reply byte 0xE6 to "END:", over the fake port with the block already
// waiting (the request byte before it is one send).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_port.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"

namespace {

// Each field ends in a carriage return, which BM_StoreBlockLines splits on, and the TIME value of
// 45 is what BM_ReceiveFullBlock checks at its end, so change them together.
const std::string BLOCK =
    "\xE6"
    "USERNAME: Joe Caller\rCITY: Springfield\rSTATE: IL\rTIME: 45\rLEVEL: 100\rAGE: 33\r"
    "SEX: M\rLASTLOGON: 12/20/26\rLINELENGTH: 80\rSCREENLINES: 24\rSYSOPSTATS: 0\r"
    "SUBOPSTATS: 0\rGRAPHICS: 1\rUSERNUMBER: 42\rREALNAME: Joseph Caller\r"
    "HOMEPHONE: 555-123-4567\rDATAPHONE: 555-765-4321\rUSERPASSWORD: SECRET\r"
    "LOGONS: 1234\rLASTLOGONTIME: 9:5\rCREDITS: 5000\rBIRTHDATE: 07/04/93\r"
    "EXPIRES: 01/01/27\rCOMMENT: Hello there\rEND:\r";

// The clock, port, keyboard and screen are locals installed by raw pointer, so they must outlive
// each call into the host and be uninstalled before returning.
void BM_ReceiveFullBlock(benchmark::State& state) {
  platform::FakeClock clock;
  platform::FakePort port(&clock);
  platform::FakeKeyboard keyboard;
  std::string console;
  std::unique_ptr<platform::Screen> screen = platform::make_memory_screen(&console);
  platform::use_clock(&clock);
  platform::use_port(&port);
  platform::use_keyboard(&keyboard);
  platform::use_screen(screen.get());
  host::reset_host_state();
  host::reset_caller();

  for (auto _ : state) {
    state.PauseTiming();
    // A fresh block goes in for each pass, and what the last pass sent and drew is dropped, all
    // with the timer stopped so that only the receive is measured.
    port.push(BLOCK);
    port.take_sent();
    console.clear();
    state.ResumeTiming();
    host::receive_caller_info();
    benchmark::DoNotOptimize(host::caller.time);
  }
  if (host::caller.time != 45) state.SkipWithError("block not read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(BLOCK.size()));

  host::reset_host_state();
  platform::use_screen(nullptr);
  platform::use_keyboard(nullptr);
  platform::use_port(nullptr);
  platform::use_clock(nullptr);
}
BENCHMARK(BM_ReceiveFullBlock);

// The parser alone: the 25 lines into the record.
void BM_StoreBlockLines(benchmark::State& state) {
  // Dropping the first byte, 0xE6, leaves plain text starting at "USERNAME: ".
  std::string lines = BLOCK.substr(1);
  std::vector<std::string> split;
  // Splitting happens before the timed loop. The first return is at index 20, so the first line is
  // characters 0 to 19 and the next search starts at 21; text after the last return would be
  // dropped, but BLOCK ends with one.
  for (size_t at = 0, cr; (cr = lines.find('\r', at)) != std::string::npos; at = cr + 1) {
    split.push_back(lines.substr(at, cr - at));
  }
  host::CallerRecord record{};
  for (auto _ : state) {
    for (const std::string& line : split) benchmark::DoNotOptimize(host::store_block_line(record, line.c_str()));
  }
  // An item is one line, so each iteration counts 25.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(split.size()));
}
BENCHMARK(BM_StoreBlockLines);

}  // namespace

BENCHMARK_MAIN();
