// The kernel's own costs under the real bbskernel: the round trip of one
// kernel call (msg_waiting) made by a task, and the throughput of a task
// that moves bytes from one line to another with line_ready, line_receive
// and line_send, next to a plain socat relay between the same two loopback
// ends. This program doubles as the task: the kernel starts it with --task.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "bbs/kernel_services.h"
#include "records/le.h"
#include "tests/kernel/running_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long CALLS_PER_BATCH = 20000;
constexpr int BATCHES = 30;
constexpr size_t TRANSFER = 32u << 20;

// --- the task side -------------------------------------------------------

bbs::InitMessage wait_init() {
  uint8_t raw[bbs::MESSAGE_ROOM];
  for (;;) {
    if (bbs::msg_waiting(bbs::CHANNEL_INIT)) {
      uint16_t n = bbs::msg_receive(bbs::CHANNEL_INIT, raw, sizeof raw);
      if (n >= sizeof(bbs::InitMessage) && n != bbs::MSG_CALL_AGAIN && records::get_u16(raw) == bbs::MSG_INIT) {
        bbs::InitMessage m;
        std::memcpy(&m, raw, sizeof m);
        return m;
      }
    }
    bbs::yield_task();
  }
}

// calls OUT: BATCHES batches of CALLS_PER_BATCH msg_waiting calls, the
// nanoseconds of each batch one per text line.
int task_calls(const std::string& out) {
  bbs::InitMessage m = wait_init();
  uint16_t channel = m.input_channel.get_unsigned();
  for (int b = 0; b < BATCHES; ++b) {
    auto start = Clock::now();
    for (long i = 0; i < CALLS_PER_BATCH; ++i) bbs::msg_waiting(channel);
    long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    std::ofstream(out, std::ios::app) << ns << "\n";
  }
  return 0;
}

// relay FROM TO: every byte of one line to the other, as the link's bridge
// moves them.
int task_relay(uint16_t from, uint16_t to) {
  bbs::InitMessage m = wait_init();
  uint16_t input = m.input_channel.get_unsigned();
  for (;;) {
    if (bbs::line_ready(from))
      bbs::line_send(to, bbs::line_receive(from));
    else if (bbs::msg_waiting(input))
      return 0;
    else
      bbs::yield_task();
  }
}

// --- the bench side ------------------------------------------------------

std::string payload(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x20 + i % 0x5E);  // no cable escape
  return s;
}

// Writes `total` bytes to `in` from a thread while reading them from
// `out`; returns the seconds it took, or a negative value on a failure.
double transfer(int in, int out, size_t total, size_t skip_first) {
  std::string chunk = payload(64 * 1024);
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < total) {
      size_t n = std::min(chunk.size(), total - sent);
      ssize_t w = send(in, chunk.data(), n, MSG_NOSIGNAL);
      if (w <= 0) return;
      sent += static_cast<size_t>(w);
    }
  });
  auto start = Clock::now();
  size_t got = 0, to_skip = skip_first;
  char buf[65536];
  bool ok = true;
  while (got < total) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) {
      ok = false;
      break;
    }
    ssize_t n = recv(out, buf, sizeof buf, 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    size_t k = static_cast<size_t>(n);
    size_t skipped = std::min(k, to_skip);
    to_skip -= skipped;
    got += k - skipped;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) shutdown(in, SHUT_RDWR);
  writer.join();
  return ok ? seconds : -1;
}

struct KernelRelay {
  kernel_test::RunningKernel k;
  int a = -1, b = -1;  // the far ends of host lines 0 and 1
  bool ok = false;
  KernelRelay() {
    int pa = 0, pb = 0;
    int la = kernel_test::listen_loopback(pa), lb = kernel_test::listen_loopback(pb);
    k.add_role_program("probe", "");
    k.tracing = false;
    ok = k.start({"--lines", "2", "--host-line", "0=tcp:127.0.0.1:" + std::to_string(pa), "--host-line",
                  "1=tcp:127.0.0.1:" + std::to_string(pb), "--autoexec", "PROBE.EXE relay 0 1 /C0"});
    a = kernel_test::accept_within(la, 10000);
    b = kernel_test::accept_within(lb, 10000);
    close(la);
    close(lb);
    ok = ok && a >= 0 && b >= 0 && k.wait_log("task 1 (probe) started");
    // Each cable opens with a snapshot of the kernel's outputs.
    std::string got;
    ok =
        ok && kernel_test::read_until(a, got, "\xFF\x01") && (got.clear(), kernel_test::read_until(b, got, "\xFF\x01"));
  }
  ~KernelRelay() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

struct SocatRelay {
  int a = -1, b = -1;
  pid_t pid = -1;
  bool ok = false;
  SocatRelay() {
    int pb = 0, pa = 0;
    int lb = kernel_test::listen_loopback(pb);
    int probe = kernel_test::listen_loopback(pa);  // a free port for socat to listen on
    close(probe);
    pid = fork();
    if (pid == 0) {
      std::string listen = "TCP-LISTEN:" + std::to_string(pa) + ",bind=127.0.0.1,reuseaddr";
      std::string dial = "TCP:127.0.0.1:" + std::to_string(pb);
      execlp("socat", "socat", "-b65536", listen.c_str(), dial.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && a < 0; ++i) {
      a = kernel_test::connect_loopback(pa);
      if (a < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    b = kernel_test::accept_within(lb, 10000);
    close(lb);
    ok = a >= 0 && b >= 0;
  }
  ~SocatRelay() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

void BM_KernelCallRoundTrip(benchmark::State& state) {
  kernel_test::RunningKernel k;
  k.add_role_program("probe", "");
  k.tracing = false;
  std::string out = k.path("calls.txt");
  if (!k.start({"--lines", "1", "--autoexec", "PROBE.EXE calls " + out})) {
    state.SkipWithError("the kernel did not start");
    return;
  }
  int batch = 0;
  for (auto _ : state) {
    // Wait for the task's next batch.
    std::string text;
    for (int tries = 0; tries < 5000; ++tries) {
      text = kernel_test::read_file(out);
      if (static_cast<int>(std::count(text.begin(), text.end(), '\n')) > batch) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::istringstream lines(text);
    std::string line;
    for (int i = 0; i <= batch && std::getline(lines, line);) ++i;
    if (line.empty()) {
      state.SkipWithError("no batch from the task");
      return;
    }
    state.SetIterationTime(std::stod(line) / 1e9 / CALLS_PER_BATCH);
    ++batch;
  }
  state.SetLabel("one msg_waiting call, task -> kernel -> task");
}
BENCHMARK(BM_KernelCallRoundTrip)->UseManualTime()->Iterations(BATCHES)->Unit(benchmark::kMicrosecond);

// Moves TRANSFER bytes from one end of a relay to the other, timed.
template <typename Relay>
void relay_transfer(benchmark::State& state, const char* not_up, const char* label) {
  static std::unique_ptr<Relay> relay;
  if (!relay) relay = std::make_unique<Relay>();
  if (!relay->ok) {
    state.SkipWithError(not_up);
    return;
  }
  for (auto _ : state) {
    double s = transfer(relay->a, relay->b, TRANSFER, 0);
    if (s < 0) {
      state.SkipWithError("transfer failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TRANSFER));
  state.SetLabel(label);
}

void BM_LineToLineThroughTask(benchmark::State& state) {
  relay_transfer<KernelRelay>(state, "the kernel relay did not come up",
                              "host line 0 -> task (line_ready/line_receive/line_send) -> host line 1");
}
BENCHMARK(BM_LineToLineThroughTask)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SocatRelay(benchmark::State& state) {
  relay_transfer<SocatRelay>(state, "socat did not come up", "socat between the same loopback ends");
}
BENCHMARK(BM_SocatRelay)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--task") == 0) {
    std::string role = argv[2];
    if (role == "calls" && argc >= 4) return task_calls(argv[3]);
    if (role == "relay" && argc >= 5)
      return task_relay(static_cast<uint16_t>(std::atoi(argv[3])), static_cast<uint16_t>(std::atoi(argv[4])));
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
