// The fake port: scripted input released by the fake clock, captured output.
#include "tests/fakes/fake_port.h"

#include <poll.h>

#include <algorithm>

namespace platform {
namespace {

bool fd_readable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

int64_t FakePort::now_ms() const { return clock_ ? clock_->monotonic_ms() : platform::clock().monotonic_ms(); }

bool FakePort::due(const Pending& p) const { return p.at_ms < 0 || p.at_ms <= now_ms(); }

void FakePort::push(const std::string& bytes, int64_t at_ms) {
  for (unsigned char c : bytes) push_byte(c, at_ms);
}

void FakePort::push_byte(uint8_t b, int64_t at_ms) {
  // Input stays in the order it becomes due; bytes due at once go after
  // everything already due.
  int64_t key = at_ms < 0 ? now_ms() : at_ms;
  auto it = std::find_if(input_.begin(), input_.end(), [&](const Pending& p) {
    int64_t k = p.at_ms < 0 ? INT64_MIN : p.at_ms;
    return k > key;
  });
  input_.insert(it, Pending{b, at_ms});
}

void FakePort::send(uint8_t byte) {
  sent.push_back(static_cast<char>(byte));
  ++sent_count;
  if (drop_carrier_after >= 0 && sent_count >= drop_carrier_after) carrier_on = false;
  if (on_send) on_send(byte);
}

void FakePort::write(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) send(data[i]);
}

bool FakePort::byte_waiting() { return !input_.empty() && due(input_.front()); }

uint8_t FakePort::receive() {
  if (input_.empty()) return 0;
  // Waiting for a byte that is due later: the fake clock moves to it.
  if (!due(input_.front())) advance_to(input_.front().at_ms);
  uint8_t b = input_.front().byte;
  input_.pop_front();
  return b;
}

size_t FakePort::read_some(uint8_t* buffer, size_t room) {
  size_t n = 0;
  while (n < room && byte_waiting()) {
    buffer[n++] = input_.front().byte;
    input_.pop_front();
  }
  return n;
}

bool FakePort::wait_input(int timeout_ms, int other_fd) {
  if (byte_waiting()) {
    ++waits;
    return false;
  }
  return wait_new_input(timeout_ms, other_fd);
}

bool FakePort::wait_new_input(int timeout_ms, int other_fd) {
  ++waits;
  if (fd_readable(other_fd)) return true;
  int64_t step = timeout_ms < 0 ? 0 : timeout_ms;
  // The first byte that is not due yet ends the wait when it is.
  auto later = std::find_if(input_.begin(), input_.end(), [&](const Pending& p) { return !due(p); });
  if (later != input_.end()) {
    int64_t until = later->at_ms - now_ms();
    if (until < step || timeout_ms < 0) step = until;
  }
  if (step > 0) advance_by(step);
  return fd_readable(other_fd);
}

void FakePort::advance_to(int64_t at_ms) {
  int64_t d = at_ms - now_ms();
  if (d > 0) advance_by(d);
}

void FakePort::advance_by(int64_t ms) {
  if (clock_)
    clock_->advance_ms(ms);
  else
    platform::clock().sleep_ms(static_cast<int>(ms));
}

}  // namespace platform
