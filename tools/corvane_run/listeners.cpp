#include "tools/corvane_run/listeners.h"

#include "platform/listen_socket.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace corvane_run {

platform::Fd listen_on(const std::string& address, std::string& why) {
  return platform::listen_tcp(address, false, why);
}

bool cable_port_free(const std::string& cable, std::string& why) {
  if (cable.rfind("tcp:", 0) != 0) return true;
  // Bound and let go at once: the host binds it a moment later.
  platform::Fd probe = listen_on(cable.substr(4), why);
  return probe.valid();
}

}  // namespace corvane_run
