// Throughput each way through a bridge of the real pellomir under the real
// bbskernel (telnet caller -> kernel -> link -> kernel -> cable -> test
// host), and the round trip of one keystroke, each against a plain socat
// relay between the same two test ends on the same loopback. Every
// iteration measures both paths; the counters give both figures and their
// ratio (bridge / socat for bytes per second, bridge - socat for the added
// round trip).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/link/bbs_rig.h"

namespace {

using harness::BbsRig;
using harness::CableHost;
using harness::Clock;
using harness::TelnetCaller;

constexpr size_t CHUNK = 1 << 20;

// Bytes that pass every stage unchanged both ways: no telnet line ends, no
// IAC, no cable escape, none of the link's control bytes, no "~".
std::string payload(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x20 + i % 0x5E);
  return s;
}

std::string find_socat() {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= p.size();) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/socat";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The two paths, set up once.
struct Paths {
  bool ok = false;
  std::string error;
  // The bridge.
  BbsRig rig{4, {3}};
  std::unique_ptr<TelnetCaller> caller;
  // The relay: a caller connected to socat, which dialled its own host.
  CableHost relay_host;
  harness::TempDir relay_dir;
  harness::Child socat;
  TelnetCaller relay_caller;

  Paths() {
    harness::TestUser user;
    if (!rig.add_user(user) || !rig.start({"TARNWICK.EXE /L /C3"}) || !rig.wait_link_free(3)) {
      error = "the kernel or the link did not come up";
      return;
    }
    caller = rig.log_in(user);
    if (!caller || !BbsRig::enter_doors(*caller) || !rig.host().wait_for("\xA6")) {
      error = "no bridge";
      return;
    }
    caller->take();
    rig.host().take();

    std::string socat_path = find_socat();
    uint16_t port = harness::free_port();
    if (socat_path.empty() ||
        !socat.start({socat_path, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,nodelay",
                      "TCP:127.0.0.1:" + std::to_string(relay_host.port()) + ",nodelay"},
                     relay_dir.path(), relay_dir.path() + "/socat.log", false) ||
        !relay_caller.dial(port) || !relay_host.accept_cable()) {
      error = "socat relay did not come up";
      return;
    }
    ok = true;
  }
  ~Paths() {
    if (ok) rig.host().send("\xE5");
    if (caller) caller->wait_for("Command? ", 2000);
  }
};

Paths& paths() {
  static Paths p;
  return p;
}

// Seconds to move `data` from one end to the other, the sender on its own
// thread so that neither end waits on the other's buffers.
template <typename From, typename To>
double transfer(From& from, To& to, const std::string& data) {
  to.take();
  auto start = Clock::now();
  std::thread sender([&] { from.send(data); });
  bool arrived = to.wait_for_bytes(data.size(), 60000);
  auto end = Clock::now();
  sender.join();
  if (!arrived || to.got() != data) return -1;
  to.take();
  return std::chrono::duration<double>(end - start).count();
}

template <typename A, typename B>
double round_trip(A& caller, B& host) {
  auto start = Clock::now();
  caller.send("k");
  if (!host.wait_for_bytes(1, 5000)) return -1;
  host.take();
  host.send("k");
  if (!caller.wait_for_bytes(1, 5000)) return -1;
  caller.take();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report_rates(benchmark::State& state, double bridge_s, double socat_s) {
  double bytes = static_cast<double>(CHUNK) * static_cast<double>(state.iterations());
  double bridge = bytes / bridge_s, socat = bytes / socat_s;
  state.counters["bridge_MB_per_s"] = bridge / 1e6;
  state.counters["socat_MB_per_s"] = socat / 1e6;
  state.counters["ratio"] = bridge / socat;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_BridgeHostToCaller(benchmark::State& state) {
  Paths& p = paths();
  if (!p.ok) return state.SkipWithError(p.error.c_str());
  const std::string data = payload(CHUNK);
  double bridge_total = 0, socat_total = 0;
  for (auto _ : state) {
    double b = transfer(p.rig.host(), *p.caller, data);
    double s = transfer(p.relay_host, p.relay_caller, data);
    if (b < 0 || s < 0) return state.SkipWithError("bytes lost or changed");
    bridge_total += b;
    socat_total += s;
    state.SetIterationTime(b);
  }
  report_rates(state, bridge_total, socat_total);
}
BENCHMARK(BM_BridgeHostToCaller)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BridgeCallerToHost(benchmark::State& state) {
  Paths& p = paths();
  if (!p.ok) return state.SkipWithError(p.error.c_str());
  const std::string data = payload(CHUNK);
  double bridge_total = 0, socat_total = 0;
  for (auto _ : state) {
    double b = transfer(*p.caller, p.rig.host(), data);
    double s = transfer(p.relay_caller, p.relay_host, data);
    if (b < 0 || s < 0) return state.SkipWithError("bytes lost or changed");
    bridge_total += b;
    socat_total += s;
    state.SetIterationTime(b);
  }
  report_rates(state, bridge_total, socat_total);
}
BENCHMARK(BM_BridgeCallerToHost)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeystrokeRoundTrip(benchmark::State& state) {
  Paths& p = paths();
  if (!p.ok) return state.SkipWithError(p.error.c_str());
  double bridge_total = 0, socat_total = 0;
  for (auto _ : state) {
    double b = round_trip(*p.caller, p.rig.host());
    double s = round_trip(p.relay_caller, p.relay_host);
    if (b < 0 || s < 0) return state.SkipWithError("a keystroke was lost");
    bridge_total += b;
    socat_total += s;
    state.SetIterationTime(b);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["bridge_us"] = bridge_total / n * 1e6;
  state.counters["socat_us"] = socat_total / n * 1e6;
  state.counters["added_us"] = (bridge_total - socat_total) / n * 1e6;
  state.counters["ratio"] = bridge_total / socat_total;
}
BENCHMARK(BM_KeystrokeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

// CPU seconds of a process so far (user + system), from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The link's CPU while a bridge is up and nobody types or writes: the
// bridge yields on every quiet pass, and the kernel's yield blocks.
void BM_QuietBridgeCpu(benchmark::State& state) {
  Paths& p = paths();
  if (!p.ok) return state.SkipWithError(p.error.c_str());
  std::string log = p.rig.log();
  size_t at = log.find("(pellomir) started: PELLOMIR.EXE 3 0 (pid ");
  if (at == std::string::npos) return state.SkipWithError("no pid for pellomir in the kernel log");
  pid_t pid = static_cast<pid_t>(std::stol(log.substr(log.find("(pid ", at) + 5)));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double before = cpu_seconds(pid);
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += cpu_seconds(pid) - before;
  }
  state.counters["link_cpu_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_QuietBridgeCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
