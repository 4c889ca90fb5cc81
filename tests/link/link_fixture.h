// The link under a fake kernel: line 4 is the host line the link runs on,
// line 2 the caller's line. The fake's steps run one per yield.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/link_state.h"
#include "link/resident.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "tests/link/fake_kernel.h"

namespace pellomir {

struct LinkFixture : ::testing::Test {
  static constexpr uint16_t OWN = 4;
  static constexpr uint16_t CALLER = 2;
  static constexpr uint16_t LINES = 6;

  fake::FakeKernel k{LINES};
  // 2026-12-22 13:05:09, the local time the link's records show.
  static constexpr int64_t START_SECONDS = 1797944709;
  platform::FakeClock clock{START_SECONDS};
  fake::UseBackend use{k};
  // A yield of the real kernel sleeps until something the task polls
  // changes or a while has passed: here each one moves the clock on by
  // this, and the link may yield a few times more than the steps (the wait
  // for the host's end of a session after a bridge).
  static constexpr int64_t YIELD_MS = 250;
  static constexpr int IDLE_YIELDS = 40;
  int64_t yielded_ms = 0;

  LinkFixture() {
    reset_link_state();
    timed(k);
    platform::use_clock(&clock);
    std::strcpy(k.users[CALLER].name, "Ann");
    std::strcpy(k.users[CALLER].city, "Salem");
    k.users[CALLER].lastlogon = 43801;
    k.lines[CALLER].minutes_left = 30;
  }
  ~LinkFixture() override { platform::use_clock(nullptr); }

  // A fake kernel whose yields move the clock on.
  void timed(fake::FakeKernel& f) {
    f.on_yield = [this] {
      clock.advance_ms(YIELD_MS);
      yielded_ms += YIELD_MS;
    };
    f.idle_yields_allowed = IDLE_YIELDS;
  }
  // What the link has slept since the test began (its yields apart).
  int64_t slept_ms() const { return clock.total_slept_ms() - START_SECONDS * 1000 - yielded_ms; }

  // Runs pellomir with the arguments; true when it ended by itself.
  bool run(std::vector<const char*> args = {"PELLOMIR.EXE", "4", "1"}) {
    if (!read_link_arguments(static_cast<int>(args.size()), args.data())) return false;
    try {
      run_link();
      return true;
    } catch (const fake::Stalled& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
  }

  // The initialisation message waits on channel 1 (from the loader's line 0).
  void init() { k.post_init(0); }
  void then(std::function<void(fake::FakeKernel&)> step) { k.then(std::move(step)); }
  void then_request(uint16_t from) {
    then([from](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 327, from); });
  }
  void then_stop() {
    then([](fake::FakeKernel& k) { k.post_header(k.input_channel(OWN), 8, 0); });
  }
  void then_host(const std::string& bytes) {
    then([bytes](fake::FakeKernel& k) { k.arrive(OWN, bytes); });
  }
  void then_caller(const std::string& bytes) {
    then([bytes](fake::FakeKernel& k) { k.arrive(CALLER, bytes); });
  }
  void then_nothing() {
    then([](fake::FakeKernel&) {});
  }

  // The entries of the trace from the first one equal to `from`.
  std::vector<std::string> trace_from(const std::string& from) const {
    auto it = std::find(k.trace.begin(), k.trace.end(), from);
    return std::vector<std::string>(it, k.trace.end());
  }
  // Whether `wanted` appears in the trace in this order (others between).
  bool in_order(const std::vector<std::string>& wanted) const {
    size_t i = 0;
    for (const auto& e : k.trace)
      if (i < wanted.size() && e == wanted[i]) ++i;
    return i == wanted.size();
  }
  // Trace entries other than yields.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& e : k.trace)
      if (e != "yield") out.push_back(e);
    return out;
  }
};

inline std::string greeting() {
  return "\r\nPlease wait while the pellomire activates the network."
         "\r\nIf no connection is made within 10 seconds hit the ~ key 3 times.";
}

}  // namespace pellomir
