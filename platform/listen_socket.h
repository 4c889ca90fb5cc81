// A listening TCP socket on ADDR:PORT ("127.0.0.1:2323", "[::1]:23",
// ":2323" for every address), shared by the kernel's caller listeners and
// corvane-run, which binds them before it gives up root. Header only, in the
// wire library.
#pragma once
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fd.h"

namespace platform {

// An invalid Fd with the reason in `why` when the address does not resolve
// or the port cannot be bound. `nonblocking` sets O_NONBLOCK on the socket.
inline Fd listen_tcp(const std::string& address, bool nonblocking, std::string& why) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    why = "not ADDR:PORT";
    return Fd();
  }
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found)) {
    why = gai_strerror(rc);
    return Fd();
  }
  Fd fd(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
  int on = 1;
  if (fd) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!fd || bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || listen(fd.get(), 128) != 0) {
    why = std::string("cannot listen: ") + std::strerror(errno);
    fd.reset();
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace platform
