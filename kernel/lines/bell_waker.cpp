#include "kernel/lines/bell_waker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

namespace kernel {
namespace {

constexpr size_t QUEUE = 1024;  // a power of two
// How long the thread looks for more after its last wake-up before it
// sleeps: about what a pass of a busy loop takes.
constexpr auto LINGER = std::chrono::microseconds(20);

// One writer (the loop), one reader (the thread).
bbs::LineRing* queue[QUEUE];
std::atomic<uint64_t> queued{0}, woken{0};
std::atomic<uint32_t> asleep{0};  // the thread sleeps, or is about to: futex word
std::atomic<bool> stopping{false};
std::thread waker;
bool running = false;
int pass_wakes = 0;

void wake_sleepers(bbs::LineRing& r) { bbs::ring_wake(r); }

// A step of the short look for more: the CPU is told it spins.
void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void run() {
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    uint64_t w = woken.load(std::memory_order_relaxed);
    uint64_t q = queued.load(std::memory_order_acquire);
    if (w != q) {
      for (; w != q; ++w) wake_sleepers(*queue[w % QUEUE]);
      woken.store(w, std::memory_order_release);
      last = std::chrono::steady_clock::now();
      continue;
    }
    if (stopping.load(std::memory_order_acquire)) return;
    if (std::chrono::steady_clock::now() - last < LINGER) {
      pause();
      continue;
    }
    // Paired with the loop's store of `queued` and its read of `asleep`:
    // either it sees the thread asleep and wakes it, or the thread sees
    // what it queued.
    asleep.store(1, std::memory_order_seq_cst);
    if (queued.load(std::memory_order_seq_cst) != w || stopping.load(std::memory_order_seq_cst)) {
      asleep.store(0, std::memory_order_relaxed);
      continue;
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&asleep), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
    last = std::chrono::steady_clock::now();
  }
}

void rouse() {
  if (asleep.load(std::memory_order_seq_cst) != 0 && asleep.exchange(0) != 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&asleep), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void bell_waker_start() {
  if (running) return;
  stopping.store(false);
  queued.store(0);
  woken.store(0);
  asleep.store(0);
  pass_wakes = 0;
  waker = std::thread(run);
  running = true;
}

void bell_waker_stop() {
  if (!running) return;
  stopping.store(true, std::memory_order_seq_cst);
  asleep.store(1);  // so that rouse wakes it whether or not it sleeps
  rouse();
  waker.join();
  running = false;
}

void bell_waker_pass() { pass_wakes = 0; }

void bell_wake(bbs::LineRing& r) {
  ++pass_wakes;
  bool awake = asleep.load(std::memory_order_relaxed) == 0;  // working, or looking for more
  uint64_t q = queued.load(std::memory_order_relaxed);
  if (!running || (pass_wakes < 2 && !awake) || q - woken.load(std::memory_order_acquire) >= QUEUE) {
    wake_sleepers(r);
    return;
  }
  queue[q % QUEUE] = &r;
  queued.store(q + 1, std::memory_order_seq_cst);
  rouse();
}

}  // namespace kernel
