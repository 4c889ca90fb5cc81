// The far end of a tcp cable in a test: a plain socket that speaks the
// in-band framing by hand, so that tests see the bytes on the wire.
#pragma once
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/waits.h"

namespace platform_test {

class CableClient {
 public:
  // Connects to 127.0.0.1:port, from the loopback address `from` when one
  // is given (any of 127.0.0.0/8 will do).
  explicit CableClient(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      inet_pton(AF_INET, from, &own.sin_addr);
      (void)!::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~CableClient() { close(); }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Raw wire bytes, one send each when byte_by_byte: each byte is its own
  // segment, as the next goes only once the far end has acknowledged it,
  // and `between` runs after each (for a port in this process to read it,
  // so that it sees the bytes one read at a time).
  void send_raw(const std::string& bytes, bool byte_by_byte = false, const std::function<void()>& between = nullptr) {
    if (!byte_by_byte) {
      (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      return;
    }
    for (char c : bytes) {
      (void)!::send(fd_, &c, 1, MSG_NOSIGNAL);
      test_support::eventually([this] { return unacknowledged() == 0; }, 2000, 1);
      if (between) between();
    }
  }
  // Bytes sent that the far end has not yet acknowledged (-1 on an error).
  int unacknowledged() const {
    int queued = -1;
    return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 ? queued : -1;
  }
  // Wire bytes until `count` have come or `ms` passed without any.
  std::string read_raw(size_t count, int ms = 2000) {
    std::string got;
    while (got.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - got.size()), 0);
      if (n <= 0) {
        closed_by_peer_ = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // True when the other side closed the connection within ms.
  bool sees_close(int ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_by_peer_ = false;
};

}  // namespace platform_test
