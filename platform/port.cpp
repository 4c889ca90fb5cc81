// The port in use and the null port that stands in until one is set.
#include "platform/port.h"

#include <poll.h>

#include <cerrno>

#include "platform/clock.h"

namespace platform {
namespace {

// No cable: no carrier, nothing arrives, what is sent goes nowhere.
class NullPort : public Port {
 public:
  void init() override {}
  void deinit() override {}
  void set_line(long) override {}
  void send(uint8_t) override {}
  uint8_t receive() override { return 0; }
  bool byte_waiting() override { return false; }
  bool carrier() override { return false; }
  bool wait_input(int timeout_ms, int other_fd) override {
    if (timeout_ms < 0) timeout_ms = 0;
    if (other_fd >= 0) {
      // With a fake clock only look; time passes through the clock.
      int t = clock_is_real() ? timeout_ms : 0;
      pollfd p{other_fd, POLLIN, 0};
      int n;
      do n = ::poll(&p, 1, t);
      while (n < 0 && errno == EINTR);
      if (n > 0) return true;
      if (clock_is_real()) return false;
    }
    clock().sleep_ms(timeout_ms);
    return false;
  }
  size_t read_some(uint8_t*, size_t) override { return 0; }
  void write(const uint8_t*, size_t) override {}
};

NullPort& null_port() {
  static NullPort p;
  return p;
}

Port* current = nullptr;

}  // namespace

bool Port::wait_new_input(int timeout_ms, int other_fd) {
  if (!byte_waiting()) return wait_input(timeout_ms, other_fd);
  clock().sleep_ms(timeout_ms);
  return false;
}

Port& port() { return current ? *current : null_port(); }
void use_port(Port* p) { current = p; }

}  // namespace platform
