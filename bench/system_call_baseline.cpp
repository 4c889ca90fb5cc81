// The floor under one kernel call: two processes passing a small packet
// back and forth over a SOCK_SEQPACKET socket pair, the answering side
// waiting in poll as bbskernel does. bench_kernel_ipc's call round trip is
// this plus the kernel's own work; the difference is the kernel's cost.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void BM_SeqpacketRoundTrip(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return state.SkipWithError("socketpair");
  pid_t child = fork();
  if (child < 0) return state.SkipWithError("fork");
  if (child == 0) {
    close(sv[0]);
    char packet[64];
    for (;;) {
      pollfd p{sv[1], POLLIN, 0};
      if (poll(&p, 1, -1) < 0) continue;
      ssize_t n = recv(sv[1], packet, sizeof packet, 0);
      if (n <= 0) _exit(0);
      send(sv[1], packet, 8, MSG_NOSIGNAL);
    }
  }
  close(sv[1]);
  char packet[64] = {};
  for (auto _ : state) {
    send(sv[0], packet, 12, MSG_NOSIGNAL);
    if (recv(sv[0], packet, sizeof packet, 0) <= 0) return state.SkipWithError("the other side went away");
  }
  close(sv[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_SeqpacketRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
