#include "tools/corvane_run/listeners.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace corvane_run {

platform::Fd listen_on(const std::string& address, std::string& why) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    why = "not ADDR:PORT";
    return platform::Fd();
  }
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found)) {
    why = gai_strerror(rc);
    return platform::Fd();
  }
  platform::Fd fd(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
  int on = 1;
  if (fd) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!fd || bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || listen(fd.get(), 128) != 0) {
    why = std::string("cannot listen: ") + std::strerror(errno);
    fd.reset();
  }
  freeaddrinfo(found);
  return fd;
}

bool cable_port_free(const std::string& cable, std::string& why) {
  if (cable.rfind("tcp:", 0) != 0) return true;
  // Bound and let go at once: the host binds it a moment later.
  platform::Fd probe = listen_on(cable.substr(4), why);
  return probe.valid();
}

}  // namespace corvane_run
