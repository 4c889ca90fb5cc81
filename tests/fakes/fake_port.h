// fake_port - a port for tests: scripted input (optionally released at a
// time of the fake clock), captured output, a carrier switch and a hook that
// plays the far end. Without a clock of its own it reads platform::clock().
// wait_input with nothing due moves the fake clock to the next scripted
// byte or by the timeout, whichever comes first, and counts the wait;
// wait_new_input does the same whatever is due already.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>
#include "platform/fake_clock.h"
#include "platform/port.h"

namespace platform {

class FakePort : public Port {
 public:
  explicit FakePort(FakeClock* clock = nullptr) : clock_(clock) {}

  void init() override { ++inits; }
  void deinit() override { ++deinits; }
  void set_line(long bps) override { rates.push_back(bps); }
  void send(uint8_t byte) override;
  uint8_t receive() override;
  bool byte_waiting() override;
  bool carrier() override { return carrier_on && (drop_carrier_at_ms < 0 || now_ms() < drop_carrier_at_ms); }
  bool wait_input(int timeout_ms, int other_fd) override;
  bool wait_new_input(int timeout_ms, int other_fd) override;
  size_t read_some(uint8_t* buffer, size_t room) override;
  void write(const uint8_t* data, size_t size) override;

  // Bytes the far end sends, available at once or from a time (ms of the
  // fake clock's monotonic reading) on.
  void push(const std::string& bytes, int64_t at_ms = -1);
  void push_byte(uint8_t b, int64_t at_ms = -1);
  // Everything the host sent, and clearing it.
  std::string sent;
  std::string take_sent() {
    std::string s;
    s.swap(sent);
    return s;
  }
  // Called after every byte the host sends: the far end's reaction.
  std::function<void(uint8_t)> on_send;
  // Drop the carrier when the host has sent this many bytes (-1: never).
  long drop_carrier_after = -1;
  // Drop the carrier from this time (ms of the fake clock's monotonic
  // reading) on (-1: never).
  int64_t drop_carrier_at_ms = -1;

  bool carrier_on = true;
  int inits = 0, deinits = 0;
  std::vector<long> rates;
  int waits = 0;
  long sent_count = 0;  // bytes sent in all (take_sent does not reset it)

 private:
  struct Pending {
    uint8_t byte;
    int64_t at_ms;
  };
  std::deque<Pending> input_;
  FakeClock* clock_;
  bool due(const Pending& p) const;
  int64_t now_ms() const;
  void advance_to(int64_t at_ms);
  void advance_by(int64_t ms);
};

}  // namespace platform
