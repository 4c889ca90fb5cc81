// A scripted in-memory kernel for the link's and the loader's tests: message
// channels, lines as byte queues, Line and User tables, wake counts, task
// modes, the critical section and program loading. Every call that matters
// goes into `trace` in order.
//
// Time passes only at yield_task: each yield runs the next scripted step
// (and `on_yield`, where a test moves its clock on).
// A yield with no step left throws Stalled (a test whose program does not
// end as scripted fails instead of hanging); so does a program that calls
// the kernel too often without yielding (it spins).
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbs/backend.h"
#include "records/le.h"

namespace fake {

struct Stalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SentMessage {
  uint16_t channel;
  std::vector<uint8_t> bytes;
  uint16_t type() const { return bytes.size() >= 2 ? records::get_u16(bytes.data()) : 0; }
  uint16_t line() const { return bytes.size() >= 4 ? records::get_u16(bytes.data() + 2) : 0; }
  // The zero-ended text after the header.
  std::string text() const {
    if (bytes.size() <= 4) return "";
    const char* t = reinterpret_cast<const char*>(bytes.data() + 4);
    return std::string(t, strnlen(t, bytes.size() - 4));
  }
};

inline std::vector<uint8_t> header(uint16_t type, uint16_t line) {
  std::vector<uint8_t> m(4);
  records::put_u16(m.data(), type);
  records::put_u16(m.data() + 2, line);
  return m;
}

class FakeKernel : public bbs::Backend {
 public:
  static constexpr uint16_t LINE_SEGMENT = 0x2000;
  static constexpr uint16_t USER_SEGMENT = 0x3000;
  static constexpr long CALLS_WITHOUT_YIELD = 10'000'000;

  // Line n: input channel 10 + 2n, output channel 11 + 2n, task 100 + n.
  explicit FakeKernel(uint16_t line_count) : lines(line_count), users(line_count) {
    std::memset(lines.data(), 0, lines.size() * sizeof(bbs::LineRecord));
    std::memset(users.data(), 0, users.size() * sizeof(bbs::UserRecord));
    for (uint16_t n = 0; n < line_count; ++n) {
      lines[n].input_channel = input_channel(n);
      lines[n].output_channel = output_channel(n);
      lines[n].task = task(n);
      lines[n].carrier = 1;  // every cable up, connected once
      lines[n].connections = 1;
    }
  }
  static uint16_t input_channel(uint16_t line) { return static_cast<uint16_t>(10 + 2 * line); }
  static uint16_t output_channel(uint16_t line) { return static_cast<uint16_t>(11 + 2 * line); }
  static uint16_t task(uint16_t line) { return static_cast<uint16_t>(100 + line); }

  bbs::FarAddress line_address() const { return far(LINE_SEGMENT); }
  bbs::FarAddress user_address() const { return far(USER_SEGMENT); }

  // --- what a test sets up ----------------------------------------------
  void post(uint16_t channel, std::vector<uint8_t> bytes) { queues[channel].push_back(std::move(bytes)); }
  void post_header(uint16_t channel, uint16_t type, uint16_t line) { post(channel, header(type, line)); }
  // The initialisation message the kernel gives a task on `line`.
  std::vector<uint8_t> init_message(uint16_t line) const {
    std::vector<uint8_t> m(18);
    records::put_u16(&m[0], 7);
    records::put_u16(&m[2], line);
    records::put_u16(&m[4], input_channel(line));
    records::put_u16(&m[6], output_channel(line));
    records::put_u16(&m[8], 0);
    records::put_u16(&m[10], USER_SEGMENT);
    records::put_u16(&m[12], 0);
    records::put_u16(&m[14], LINE_SEGMENT);
    records::put_u16(&m[16], static_cast<uint16_t>(lines.size()));
    return m;
  }
  void post_init(uint16_t line) { post(1, init_message(line)); }
  // Bytes arriving at a line's port from its far end.
  void arrive(uint16_t line, const std::string& bytes) {
    for (char c : bytes) incoming[line].push_back(static_cast<uint8_t>(c));
  }
  // The next yield runs this step.
  void then(std::function<void(FakeKernel&)> step) { steps.push_back(std::move(step)); }

  // --- what a test reads -------------------------------------------------
  std::vector<SentMessage> sent_to(uint16_t channel) const {
    std::vector<SentMessage> out;
    for (const auto& m : sent)
      if (m.channel == channel) out.push_back(m);
    return out;
  }
  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    for (const auto& m : sent_to(0))
      if (m.type() == 18) out.push_back(m.text());
    return out;
  }
  std::string out(uint16_t line) const {
    auto it = outgoing.find(line);
    return it == outgoing.end() ? std::string() : it->second;
  }
  std::string activity(uint16_t line) const {
    return std::string(lines[line].activity, strnlen(lines[line].activity, 10));
  }
  size_t waiting(uint16_t channel) const {
    auto it = queues.find(channel);
    return it == queues.end() ? 0 : it->second.size();
  }

  // --- state ------------------------------------------------------------
  std::vector<bbs::LineRecord> lines;
  std::vector<bbs::UserRecord> users;
  std::map<uint16_t, std::deque<std::vector<uint8_t>>> queues;
  std::vector<SentMessage> sent;
  std::map<uint16_t, std::deque<uint8_t>> incoming;
  std::map<uint16_t, std::string> outgoing;
  std::map<uint16_t, int> control;
  std::map<uint16_t, int> wakes;
  std::vector<uint16_t> task_modes;
  std::vector<std::string> trace;
  std::deque<std::function<void(FakeKernel&)>> steps;
  // Called after every trace entry (a test can look at the tables then).
  std::function<void(FakeKernel&, const std::string&)> observer;
  std::function<void(FakeKernel&)> on_wait_wake;
  // Run at every yield before its step (a test's clock moves on there).
  std::function<void()> on_yield;
  int yields = 0;
  // Yields allowed once the steps have run out (then one more throws).
  int idle_yields_allowed = 0;
  int lock_depth = 0;
  long calls_since_yield = 0;
  std::vector<long> calls_per_yield;  // kernel calls before each yield, the yield included
  // Program loading: what load_program answers, then load_result's answers.
  std::vector<std::string> loads;
  int16_t load_answer = 2;
  std::deque<int16_t> load_results;

  // --- the kernel services ------------------------------------------------
  void yield_task() override {
    note("yield");
    ++yields;
    calls_per_yield.push_back(calls_since_yield);
    calls_since_yield = 0;
    if (on_yield) on_yield();
    if (steps.empty()) {
      if (idle_yields_allowed-- > 0) return;
      throw Stalled("yield with no scripted step left");
    }
    auto step = std::move(steps.front());
    steps.pop_front();
    step(*this);
  }
  void wait_wake() override {
    note("wait_wake");
    if (on_wait_wake) on_wait_wake(*this);
  }
  void wake_task(uint16_t t) override {
    ++wakes[t];
    note("wake " + std::to_string(t));
  }
  void set_task_mode(uint16_t mode) override {
    task_modes.push_back(mode);
    note("mode " + std::to_string(mode));
  }
  uint16_t msg_waiting(uint16_t channel) override {
    count();
    return waiting(channel) ? 1 : 0;
  }
  void msg_send(uint16_t channel, const void* message, uint16_t length) override {
    const auto* p = static_cast<const uint8_t*>(message);
    SentMessage m{channel, std::vector<uint8_t>(p, p + length)};
    sent.push_back(m);
    queues[channel].push_back(m.bytes);
    note("msg " + std::to_string(channel) + " type " + std::to_string(m.type()) + " line " + std::to_string(m.line()) +
         " len " + std::to_string(length));
  }
  uint16_t msg_receive(uint16_t channel, void* buffer, uint16_t room) override {
    count();
    auto& q = queues[channel];
    if (q.empty()) return 0;
    std::vector<uint8_t> m = std::move(q.front());
    q.pop_front();
    uint16_t n = static_cast<uint16_t>(m.size() < room ? m.size() : room);
    std::memcpy(buffer, m.data(), n);
    note("recv " + std::to_string(channel) + " len " + std::to_string(n));
    return n;
  }
  void kernel_lock() override {
    ++lock_depth;
    note("lock");
  }
  void kernel_unlock() override {
    --lock_depth;
    note("unlock");
  }
  int16_t load_program(const char* command, uint16_t cx, uint16_t dx) override {
    loads.push_back(command);
    note(std::string("load ") + command + " " + std::to_string(cx) + " " + std::to_string(dx));
    return load_answer;
  }
  int16_t load_result() override {
    int16_t r = 0;
    if (!load_results.empty()) {
      r = load_results.front();
      load_results.pop_front();
    }
    note("load_result " + std::to_string(r));
    return r;
  }
  void line_send(uint16_t line, uint8_t byte) override {
    count();
    std::string entry = "out " + std::to_string(line);
    if (trace.empty() || trace.back() != entry) note(entry);
    outgoing[line].push_back(static_cast<char>(byte));
  }
  uint8_t line_receive(uint16_t line) override {
    count();
    auto& q = incoming[line];
    if (q.empty()) throw Stalled("line_receive on an empty line would wait for ever");
    uint8_t b = q.front();
    q.pop_front();
    return b;
  }
  bool line_ready(uint16_t line) override {
    count();
    auto it = incoming.find(line);
    return it != incoming.end() && !it->second.empty();
  }
  void line_control(uint16_t line, uint8_t on) override {
    control[line] = on;
    note("control " + std::to_string(line) + " " + std::to_string(on));
  }
  void line_purge_output(uint16_t line) override { note("purge_out " + std::to_string(line)); }
  void line_purge_input(uint16_t line) override {
    incoming[line].clear();
    note("purge_in " + std::to_string(line));
  }
  bbs::LineRecord* line_table_at(bbs::FarAddress a) override {
    return a.segment.get_unsigned() == LINE_SEGMENT && a.offset.get_unsigned() == 0 ? lines.data() : nullptr;
  }
  bbs::UserRecord* user_table_at(bbs::FarAddress a) override {
    return a.segment.get_unsigned() == USER_SEGMENT && a.offset.get_unsigned() == 0 ? users.data() : nullptr;
  }

 private:
  static bbs::FarAddress far(uint16_t segment) {
    bbs::FarAddress a{};
    a.offset = 0;
    a.segment = segment;
    return a;
  }
  void note(const std::string& entry) {
    count();
    trace.push_back(entry);
    if (observer) observer(*this, entry);
  }
  void count() {
    if (++calls_since_yield > CALLS_WITHOUT_YIELD) throw Stalled("the program calls the kernel without yielding");
  }
};

// Puts a fake in place for the life of a test.
class UseBackend {
 public:
  explicit UseBackend(bbs::Backend& b) { bbs::use_backend(&b); }
  ~UseBackend() { bbs::use_backend(nullptr); }
  UseBackend(const UseBackend&) = delete;
  UseBackend& operator=(const UseBackend&) = delete;
};

}  // namespace fake
