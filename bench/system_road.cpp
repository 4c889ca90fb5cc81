// The whole road through kernel, link and host, against socat on the same
// road. A caller on telnet logs in, chooses the doors and a benchmark door
// on a host: an echo door (keystroke round trip), a sink (caller to door)
// or a source (door to caller). The baseline is a chain of three socat
// relays standing for the kernel, the link and the host, the last one
// running the same door script on a pseudo-terminal, all on loopback:
//
//   caller -> socat -> socat -> socat -> pty -> door
//   caller -> bbskernel -> pellomir -> bbskernel -> cable -> corvane -> pty -> door
//
// Also: session start (from the link's greeting, which it sends just
// before 0xA6, to the host's prompt after the news and the menu, each key
// prompt answered at once), the CPU that every resident program uses while
// nothing happens (idle, and with a caller sitting at the host's prompt),
// and the peak memory (VmHWM) of every program.
//
//   bench_system_road [--benchmark_filter=...]   (Google Benchmark flags)
//   CORVANE_BENCH_IDLE_SECONDS=20 (how long each idle stretch is watched)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "bench/system_rig.h"

namespace {

using rig::Clock;
using rig::TelnetCaller;

constexpr size_t BULK = 8 << 20;  // bytes per bulk transfer
constexpr int KEYSTROKES = 2000;

// Bytes that pass every stage unchanged: letters only (no telnet line end,
// no IAC, no cable escape, none of the link's control bytes, no tilde).
std::string letters(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

const std::string ECHO_DOOR =
    "#!/bin/sh\n"
    "# Echoes every byte: the keystroke round trip.\n"
    "stty raw -echo\n"
    "printf 'ECHO READY'\n"
    "exec cat\n";
const std::string SINK_DOOR =
    "#!/bin/sh\n"
    "# Takes " +
    std::to_string(BULK) +
    " bytes, then says so.\n"
    "stty raw -echo\n"
    "printf 'SINK READY'\n"
    "head -c " +
    std::to_string(BULK) +
    " >/dev/null\n"
    "printf 'SUNK'\n"
    "head -c 1 >/dev/null\n";
const std::string SOURCE_DOOR =
    "#!/bin/sh\n"
    "# Sends " +
    std::to_string(BULK) +
    " letters once a key comes.\n"
    "stty raw -echo\n"
    "printf 'SOURCE READY'\n"
    "head -c 1 >/dev/null\n"
    "head -c " +
    std::to_string(BULK) +
    " /dev/zero | tr '\\000' x\n"
    "head -c 1 >/dev/null\n";

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= p.size();) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The system with the three benchmark doors, and the socat chain beside it.
struct Road {
  bool ok = false;
  std::string error;
  rig::System system;
  harness::TempDir socat_dir;
  std::vector<std::unique_ptr<harness::Child>> socats;
  std::map<std::string, uint16_t> socat_ports;  // door -> the first relay's port

  Road() {
    rig::Options o;
    o.caller_lines = 4;
    o.users = 4;
    o.doors = {{"Echo", "E", "ECHO.SH", ECHO_DOOR},
               {"Sink", "S", "SINK.SH", SINK_DOOR},
               {"Source", "R", "SOURCE.SH", SOURCE_DOOR}};
    if (!system.start(o, error)) return;
    std::string socat = find_program("socat");
    if (socat.empty()) {
      error = "socat not found";
      return;
    }
    for (const auto& [door, script] : std::vector<std::pair<std::string, std::string>>{
             {"ECHO.SH", ECHO_DOOR}, {"SINK.SH", SINK_DOOR}, {"SOURCE.SH", SOURCE_DOOR}}) {
      std::string path = socat_dir.path() + "/" + door;
      rig::write_file(path, script);
      uint16_t p1 = harness::free_port(), p2 = harness::free_port(), p3 = harness::free_port();
      auto listen = [](uint16_t p) {
        return "TCP-LISTEN:" + std::to_string(p) + ",bind=127.0.0.1,reuseaddr,fork,nodelay";
      };
      auto dial = [](uint16_t p) { return "TCP:127.0.0.1:" + std::to_string(p) + ",nodelay"; };
      std::vector<std::vector<std::string>> chain = {
          {socat, listen(p3), "EXEC:/bin/sh " + path + ",pty,setsid,ctty,raw,echo=0"},
          {socat, listen(p2), dial(p3)},
          {socat, listen(p1), dial(p2)},
      };
      for (auto& argv : chain) {
        auto c = std::make_unique<harness::Child>();
        if (!c->start(argv, socat_dir.path(), socat_dir.path() + "/socat.log", false)) {
          error = "socat did not start";
          return;
        }
        socats.push_back(std::move(c));
      }
      socat_ports[door] = p1;
      // Each relay listens once it runs.
      for (uint16_t p : {p3, p2, p1}) {
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!listening(p) && Clock::now() < deadline) poll(nullptr, 0, 20);
      }
    }
    ok = true;
  }

  static bool listening(uint16_t port) {
    std::string tcp = rig::read_file("/proc/net/tcp");
    char needle[32];
    std::snprintf(needle, sizeof needle, ":%04X 00000000:0000 0A", port);
    return tcp.find(needle) != std::string::npos;
  }

  // A caller at the door through the system; null on failure.
  std::unique_ptr<TelnetCaller> system_door(const std::string& command, const std::string& ready) {
    auto c = system.log_in(1);
    if (!c || !rig::System::to_host_prompt(*c)) return nullptr;
    c->send(command + "\r");
    if (!c->wait_for(ready)) return nullptr;
    c->take();
    return c;
  }
  // Back from the door to the BBS (three tildes end the bridge).
  static void leave(TelnetCaller& c) {
    c.send("~~~");
    c.wait_for("Command? ", 15000);
    c.send("G");
    c.wait_for("Thanks for calling!", 5000);
  }
  std::unique_ptr<TelnetCaller> socat_door(const std::string& door, const std::string& ready) {
    auto c = std::make_unique<TelnetCaller>();
    if (!c->dial(socat_ports[door]) || !c->wait_for(ready)) return nullptr;
    c->take();
    return c;
  }
};

Road& road() {
  static Road r;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Round trips of one byte each, in microseconds.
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
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    auto c = r.system_door("e", "ECHO READY");
    auto s = r.socat_door("ECHO.SH", "ECHO READY");
    if (!c || !s) return state.SkipWithError("no echo door");
    ours = keystrokes(*c);
    theirs = keystrokes(*s);
    Road::leave(*c);
    if (ours.empty() || theirs.empty()) return state.SkipWithError("a keystroke was lost");
    state.SetIterationTime(median(ours) / 1e6);
  }
  state.counters["system_median_us"] = median(ours);
  state.counters["system_p99_us"] = percentile(ours, 0.99);
  state.counters["socat_median_us"] = median(theirs);
  state.counters["socat_p99_us"] = percentile(theirs, 0.99);
  state.counters["added_median_us"] = median(ours) - median(theirs);
}
BENCHMARK(BM_KeystrokeRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Seconds to send BULK letters to the sink door until it says SUNK.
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

// Seconds from the key that starts the source door to its last letter.
double from_door(TelnetCaller& c) {
  auto start = Clock::now();
  c.send(" ");
  bool all = c.wait_for_bytes(BULK, 120000);
  auto end = Clock::now();
  bool right = all && c.got().find_first_not_of('x') == std::string::npos;
  c.take();
  c.send(" ");
  return right ? std::chrono::duration<double>(end - start).count() : -1;
}

void bulk(benchmark::State& state, bool toward_door) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError(r.error.c_str());
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const char* command = toward_door ? "s" : "r";
    const char* ready = toward_door ? "SINK READY" : "SOURCE READY";
    const char* door = toward_door ? "SINK.SH" : "SOURCE.SH";
    auto c = r.system_door(command, ready);
    auto s = r.socat_door(door, ready);
    if (!c || !s) return state.SkipWithError("no bulk door");
    double a = toward_door ? to_door(*c) : from_door(*c);
    double b = toward_door ? to_door(*s) : from_door(*s);
    Road::leave(*c);
    if (a < 0 || b < 0) return state.SkipWithError("bytes lost or changed");
    ours += a;
    theirs += b;
    state.SetIterationTime(a);
  }
  double bytes = static_cast<double>(BULK) * static_cast<double>(state.iterations());
  state.counters["system_MB_per_s"] = bytes / ours / 1e6;
  state.counters["socat_MB_per_s"] = bytes / theirs / 1e6;
  state.counters["ratio"] = theirs / ours;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void BM_BulkCallerToDoor(benchmark::State& state) { bulk(state, true); }
void BM_BulkDoorToCaller(benchmark::State& state) { bulk(state, false); }
BENCHMARK(BM_BulkCallerToDoor)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkDoorToCaller)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the link's greeting (0xA6 follows it at once) to the host's prompt,
// the two key prompts answered as they come; and from D to the greeting
// (the loader's start and the link's answer).
void BM_SessionStart(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError(r.error.c_str());
  auto c = r.system.log_in(2);
  if (!c) return state.SkipWithError("no login");
  std::vector<double> starts, requests;
  for (auto _ : state) {
    auto d = Clock::now();
    c->send("D");
    if (!c->wait_for("hit the ~ key 3 times.")) return state.SkipWithError("no greeting");
    auto greeted = Clock::now();
    c->consume_through("hit the ~ key 3 times.");  // what follows may have come with it
    for (int key = 0; key < 2; ++key) {
      if (!c->wait_for("Press the any key to continue....")) return state.SkipWithError("no key prompt");
      c->consume_through("Press the any key to continue....");
      c->send(" ");
    }
    if (!c->wait_for("[Command Q=Quit] ")) return state.SkipWithError("no prompt");
    auto prompt = Clock::now();
    c->take();
    starts.push_back(std::chrono::duration<double, std::milli>(prompt - greeted).count());
    requests.push_back(std::chrono::duration<double, std::milli>(greeted - d).count());
    state.SetIterationTime(starts.back() / 1e3);
    c->send("Q\r");
    if (!c->wait_for("Command? ", 10000)) return state.SkipWithError("no way back");
    c->take();
    // The host finishes the last session (CORVANE.NAM is written and
    // synced) after the link has let the caller go: give it that time, as
    // a caller would, so that it is not counted as the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  state.counters["session_start_median_ms"] = median(starts);
  state.counters["session_start_max_ms"] = percentile(starts, 1.0);
  state.counters["d_to_greeting_median_ms"] = median(requests);
}
BENCHMARK(BM_SessionStart)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

int idle_seconds() {
  const char* v = std::getenv("CORVANE_BENCH_IDLE_SECONDS");
  int s = v ? std::atoi(v) : 20;
  return s > 0 ? s : 20;
}

// CPU of each named process over a quiet stretch, in percent of one core
// (the most any one process of that name used), from the scheduler's own
// count of the time each ran.
void watch_cpu(benchmark::State& state, const std::string& prefix) {
  Road& r = road();
  // What got the state there (a door starting, a session's first screens)
  // is not idle time.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<rig::Process> procs = r.system.processes();
  std::vector<double> before;
  for (const auto& p : procs) before.push_back(rig::cpu_ns(p.pid));
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds()));
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::map<std::string, double> by_name;
  double all = 0;
  for (size_t i = 0; i < procs.size(); ++i) {
    double used = (rig::cpu_ns(procs[i].pid) - before[i]) / 1e9;
    std::string key = prefix + procs[i].name + "_cpu_percent";
    by_name[key] = std::max(by_name[key], 100.0 * used / wall);
    all += used;
  }
  for (const auto& [k, v] : by_name) state.counters[k] = v;
  state.counters[prefix + "all_cpu_percent"] = 100.0 * all / wall;
}

void BM_IdleCpu(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError(r.error.c_str());
  for (auto _ : state) {
    if (!r.system.wait_at_rest()) return state.SkipWithError("the system is not at rest");
    watch_cpu(state, "rest_");
    // A caller at the host's prompt: the loader waits, the link bridges,
    // the host waits for a key.
    auto c = r.system.log_in(3);
    if (!c || !rig::System::to_host_prompt(*c)) return state.SkipWithError("no caller at the prompt");
    watch_cpu(state, "prompt_");
    // The caller inside a door that waits for a key: the host relays.
    c->send("e\r");
    if (!c->wait_for("ECHO READY")) return state.SkipWithError("no echo door");
    watch_cpu(state, "door_");
    Road::leave(*c);
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

// The number on the last line of GNU time's report (a line about the exit
// status may come first).
double last_number(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  size_t nl = text.rfind('\n');
  return std::atof(text.substr(nl == std::string::npos ? 0 : nl + 1).c_str());
}

// Peak resident memory of every program. The resident ones (and a loader
// waiting for its bridge) are read from /proc after everything above has
// run; the command processor, which hands its process over to the program
// it starts, is run on its own for a missing program (so it is measured
// alone) and its children's peak taken from getrusage.
void BM_PeakMemory(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError(r.error.c_str());
  for (auto _ : state) {
    auto c = r.system.log_in(4);
    if (!c || !rig::System::to_host_prompt(*c)) return state.SkipWithError("no caller at the prompt");
    std::map<std::string, long> peak;
    for (const rig::Process& p : r.system.processes())
      peak[p.name] = std::max(peak[p.name], rig::proc_status_kb(p.pid, "VmHWM"));
    c->send("Q\r");
    c->wait_for("Command? ", 10000);
    c->send("G");
    for (const auto& [name, kb] : peak) state.counters[name + "_VmHWM_kB"] = static_cast<double>(kb);

    // The command processor on its own: GNU time reports its peak. (A
    // child spawned from this process would carry this process's own peak
    // into its count, so it is not measured from here.) Time's own small
    // image is the floor of the figure.
    std::string time_program = find_program("time");
    if (!time_program.empty()) {
      std::string out = r.system.home() + "/command-processor.rss";
      std::string command = "'" + time_program + "' -f %M -o '" + out + "' '" + harness::bin_dir() +
                            "/command-processor' /C NO-SUCH-DOOR >/dev/null";
      if (std::system(command.c_str()) != -1)
        state.counters["command-processor_maxrss_kB"] = last_number(rig::read_file(out));
      // The password helper making one hash at the interactive limits:
      // the hash's own 64 MiB, for the time it takes.
      std::string request = r.system.home() + "/helper-request";
      rig::write_file(request, std::string("M\x07\x00\x00\x00secret9", 12));
      command = "'" + time_program + "' -f %M -o '" + out + "' '" + harness::bin_dir() +
                "/bbskernel' --password-helper < '" + request + "' >/dev/null";
      if (std::system(command.c_str()) != -1)
        state.counters["password-helper_maxrss_kB"] = last_number(rig::read_file(out));
      command = "'" + time_program + "' -f %M -o '" + out + "' /bin/true";
      if (std::system(command.c_str()) != -1) state.counters["time_floor_maxrss_kB"] = last_number(rig::read_file(out));
    }

    // A new caller registers: the password is hashed (Argon2id at
    // libsodium's interactive limits, 64 MiB) in a helper process, so the
    // kernel's own peak stays where it was.
    TelnetCaller n;
    bool registered = n.dial(r.system.telnet_port()) && n.wait_for("Name: ") && n.type_line("New Caller") &&
                      n.wait_for("(Y/N)? ") && n.send("y") && n.wait_for("Choose a password: ") &&
                      n.type_line("secret9") && n.wait_for("The password again: ") && n.type_line("secret9");
    for (const char* field : {"Real name: ", "City: ", "State: ", "Birth date (MM/DD/YYYY): ", "Phone number: "})
      registered = registered && n.wait_for(field) &&
                   n.type_line(std::string(field) == "Birth date (MM/DD/YYYY): " ? "07/04/1990" : "x");
    registered = registered && n.wait_for("ANSI graphics (Y/N)? ") && n.send("n") && n.wait_for("Command? ");
    if (registered) {
      n.send("G");
      pid_t k = r.system.kernel_pid();
      state.counters["bbskernel_after_registration_VmHWM_kB"] = static_cast<double>(rig::proc_status_kb(k, "VmHWM"));
      state.counters["bbskernel_after_registration_VmRSS_kB"] = static_cast<double>(rig::proc_status_kb(k, "VmRSS"));
    }
  }
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
