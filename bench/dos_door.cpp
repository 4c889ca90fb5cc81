// DOS doors beside Linux doors on the whole road: a caller on telnet logs
// in, chooses the doors and a benchmark door on a host; the Linux doors are
// shell scripts on the host's pseudo-terminal, the DOS doors STREAM.COM
// under DOSBox through dosdoor and the FOSSIL driver (block reads and
// writes, the line at 115200 bit/s):
//
//   caller -> bbskernel -> pellomir -> bbskernel -> cable -> corvane -> pty -> door
//   caller -> ... -> corvane -> pty -> dosdoor -> DOSBox null modem -> UART -> FOSSIL -> door
//
// Figures: the keystroke round trip (median and 99th percentile), the bulk
// rate both ways, the time from the command to the door's first word, and
// the share of a core an idle door takes (a DOS door waiting in the
// FOSSIL's receive call, one polling the BIOS status in a tight loop, and
// a Linux door), its processes together.
//
//   bench_dos_door [--benchmark_filter=...]   (Google Benchmark flags)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench/system_rig.h"

namespace {

using rig::Clock;
using rig::TelnetCaller;

// The emulated line moves about 11 KB/s: a bulk run of 128 KiB takes some
// twelve seconds through a DOS door.
constexpr size_t BULK = 128 << 10;
constexpr int KEYSTROKES = 500;

std::string letters(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string dos_door(const std::string& arguments) {
  return "#!/bin/sh\nexec '" + harness::bin_dir() + "/dosdoor' -- STREAM.COM " + arguments + "\n";
}

const std::string ECHO_DOOR =
    "#!/bin/sh\n"
    "stty raw -echo\n"
    "printf 'ECHO READY'\n"
    "exec cat\n";
const std::string SINK_DOOR =
    "#!/bin/sh\n"
    "stty raw -echo\n"
    "printf 'SINK READY'\n"
    "head -c " +
    std::to_string(BULK) +
    " >/dev/null\n"
    "printf 'SUNK'\n"
    "head -c 1 >/dev/null\n";
const std::string SOURCE_DOOR =
    "#!/bin/sh\n"
    "stty raw -echo\n"
    "printf 'SOURCE READY'\n"
    "head -c 1 >/dev/null\n"
    "head -c " +
    std::to_string(BULK) +
    " /dev/zero | tr '\\000' x\n"
    "head -c 1 >/dev/null\n";

struct Road {
  bool ok = false;
  std::string error;
  rig::System system;

  Road() {
    rig::Options o;
    o.caller_lines = 4;
    o.users = 4;
    std::string kib = std::to_string(BULK >> 10);
    o.doors = {{"Echo", "E", "ECHO.SH", ECHO_DOOR},
               {"Sink", "S", "SINK.SH", SINK_DOOR},
               {"Source", "R", "SOURCE.SH", SOURCE_DOOR},
               {"DOS Echo", "F", "DOSECHO.SH", dos_door("E")},
               {"DOS Sink", "T", "DOSSINK.SH", dos_door("S " + kib)},
               {"DOS Source", "U", "DOSSOURC.SH", dos_door("R " + kib)},
               {"DOS Poller", "B", "DOSPOLL.SH",
                "#!/bin/sh\nexec '" + harness::bin_dir() + "/dosdoor' -- BIOSTEST.COM 'D:\\DOOR.SYS'\n"}};
    if (!system.start(o, error)) return;
    for (const char* program : {"STREAM.COM", "BIOSTEST.COM"}) {
      std::error_code ec;
      std::filesystem::copy_file(harness::bin_dir() + "/" + program, system.data() + "/doors/" + program, ec);
      if (ec) {
        error = std::string("no ") + program + ": " + ec.message();
        return;
      }
    }
    ok = true;
  }

  // A caller at the door; null on failure. `started_ms` is the time from
  // the command to the door's first word.
  std::unique_ptr<TelnetCaller> door(int user, const std::string& command, const std::string& ready,
                                     double* started_ms = nullptr) {
    auto c = system.log_in(user);
    if (!c || !rig::System::to_host_prompt(*c)) return nullptr;
    auto sent = Clock::now();
    c->send(command + "\r");
    if (!c->wait_for(ready, 30000)) return nullptr;
    if (started_ms) *started_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    c->take();
    return c;
  }
  // Back from the door to the BBS (three tildes end the bridge).
  void leave(TelnetCaller& c) {
    c.send("~~~");
    c.wait_for("Command? ", 15000);
    c.send("G");
    c.wait_for("Thanks for calling!", 5000);
    system.wait_at_rest();
  }
};

Road& road() {
  static Road r;
  return r;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::vector<double> keystrokes(TelnetCaller& c) {
  std::vector<double> out;
  for (int i = 0; i < KEYSTROKES; ++i) {
    std::string key(1, static_cast<char>('a' + i % 26));
    auto start = Clock::now();
    c.send(key);
    if (!c.wait_for_bytes(1, 5000) || c.got() != key) return {};
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    c.take();
  }
  return out;
}

void BM_KeystrokeRoundTrip(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError(r.error.c_str());
  std::vector<double> linux_door, dos;
  double dos_start = 0;
  for (auto _ : state) {
    auto l = r.door(1, "e", "ECHO READY");
    if (!l) return state.SkipWithError("no Linux echo door");
    linux_door = keystrokes(*l);
    r.leave(*l);
    auto d = r.door(2, "f", "ECHO READY", &dos_start);
    if (!d) return state.SkipWithError("no DOS echo door");
    dos = keystrokes(*d);
    r.leave(*d);
    if (linux_door.empty() || dos.empty()) return state.SkipWithError("a keystroke was lost");
    state.SetIterationTime(percentile(dos, 0.5) / 1e6);
  }
  state.counters["dos_median_us"] = percentile(dos, 0.5);
  state.counters["dos_p99_us"] = percentile(dos, 0.99);
  state.counters["linux_median_us"] = percentile(linux_door, 0.5);
  state.counters["linux_p99_us"] = percentile(linux_door, 0.99);
  state.counters["dos_door_start_ms"] = dos_start;
}
BENCHMARK(BM_KeystrokeRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The share of one core the named processes of the home take together
// over `ms`, once they have settled.
double idle_share(const Road& r, const std::vector<std::string>& names, int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::vector<pid_t> pids;
  for (const std::string& name : names)
    for (pid_t p : r.system.pids_of(name)) pids.push_back(p);
  if (pids.empty()) return -1;
  auto used = [&] {
    double ns = 0;
    for (pid_t p : pids) ns += std::max(0.0, rig::cpu_ns(p));
    return ns;
  };
  double before = used();
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  double wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return (used() - before) / wall;
}

// From the game's key to the door's first word, and the door idle: a
// Linux door and two DOS doors, one after the other.
void BM_StartAndIdle(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError(r.error.c_str());
  struct Door {
    const char* key;
    const char* ready;
    std::vector<std::string> processes;
    const char* name;
    double start_ms = 0, idle = 0;
  };
  std::vector<Door> doors = {{"e", "ECHO READY", {"cat"}, "linux"},
                             {"f", "ECHO READY", {"dosdoor", "dosbox"}, "dos"},
                             {"b", "Type away", {"dosdoor", "dosbox"}, "dos_polling"}};
  for (auto _ : state) {
    for (Door& d : doors) {
      auto c = r.door(1, d.key, d.ready, &d.start_ms);
      if (!c) return state.SkipWithError((std::string("no door ") + d.name).c_str());
      d.idle = idle_share(r, d.processes, 3000);
      r.leave(*c);
      if (d.idle < 0) return state.SkipWithError((std::string("no processes of door ") + d.name).c_str());
    }
    state.SetIterationTime(doors[1].start_ms / 1e3);
  }
  for (const Door& d : doors) {
    state.counters[std::string(d.name) + "_first_word_ms"] = d.start_ms;
    state.counters[std::string(d.name) + "_idle_core_pct"] = d.idle * 100;
  }
}
BENCHMARK(BM_StartAndIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds to send BULK letters to a sink door until it says SUNK.
double to_door(TelnetCaller& c) {
  const std::string data = letters(BULK);
  auto start = Clock::now();
  std::thread sender([&] { c.send(data); });
  bool sunk = c.wait_for("SUNK", 120000);
  auto end = Clock::now();
  sender.join();
  c.send(" ");
  return sunk ? std::chrono::duration<double>(end - start).count() : -1;
}

// Seconds from the key that starts a source door to its last letter.
double from_door(TelnetCaller& c) {
  auto start = Clock::now();
  c.send(" ");
  bool all = c.wait_for_bytes(BULK, 120000);
  auto end = Clock::now();
  bool right = all && c.got().substr(0, BULK).find_first_not_of('x') == std::string::npos;
  c.take();
  c.send(" ");
  return right ? std::chrono::duration<double>(end - start).count() : -1;
}

void bulk(benchmark::State& state, bool toward_door) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError(r.error.c_str());
  double linux_seconds = 0, dos_seconds = 0;
  const char* ready = toward_door ? "SINK READY" : "SOURCE READY";
  for (auto _ : state) {
    auto l = r.door(3, toward_door ? "s" : "r", ready);
    if (!l) return state.SkipWithError("no Linux bulk door");
    linux_seconds = toward_door ? to_door(*l) : from_door(*l);
    r.leave(*l);
    auto d = r.door(4, toward_door ? "t" : "u", ready);
    if (!d) return state.SkipWithError("no DOS bulk door");
    dos_seconds = toward_door ? to_door(*d) : from_door(*d);
    r.leave(*d);
    if (linux_seconds < 0 || dos_seconds < 0) return state.SkipWithError("bytes lost or changed");
    state.SetIterationTime(dos_seconds);
  }
  state.counters["dos_kB_per_s"] = static_cast<double>(BULK) / dos_seconds / 1e3;
  state.counters["linux_kB_per_s"] = static_cast<double>(BULK) / linux_seconds / 1e3;
  state.SetBytesProcessed(static_cast<int64_t>(BULK) * static_cast<int64_t>(state.iterations()));
}
void BM_BulkCallerToDoor(benchmark::State& state) { bulk(state, true); }
void BM_BulkDoorToCaller(benchmark::State& state) { bulk(state, false); }
BENCHMARK(BM_BulkCallerToDoor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkDoorToCaller)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
