// fd - one owned file descriptor.
//
//   Fd(n)      - take ownership of descriptor n (-1: owns nothing)
//   get        - the descriptor, still owned
//   release    - give the descriptor up without closing it
//   reset(n)   - close what is owned, then own n
//   close      - close what is owned now (the result of close(2))
//
// Move-only: a descriptor has one owner, and it is closed when the owner
// goes. Header-only, so that the kernel and the link, which link no
// platform code, use the same one.
#pragma once
#include <unistd.h>

#include <utility>

namespace platform {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) ::close(old);
  }
  int close() {
    int old = release();
    return old >= 0 ? ::close(old) : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
