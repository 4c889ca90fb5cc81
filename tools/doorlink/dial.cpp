/*
 * Turns HOST:PORT text into a connected TCP socket: the text is split, the host resolved, and the
 * addresses found are tried in order against one shared deadline. The first that connects is
 * handed over still non-blocking. When none does, the failures met on the way decide the outcome
 * and its wording.
 */
#include "tools/doorlink/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace doorlink {
namespace {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool split_host_port(const std::string& text, std::string& host, std::string& port) {
  // The last colon divides, so those of an IPv6 address stay in the host: "[::1]:513" gives host
  // "::1" and port "513".
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // At most five digits reach std::stoi, so 99999 is the largest value it sees and it cannot
  // overflow.
  if (host.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  int p = std::stoi(port);
  return p >= 1 && p <= 65535;
}

DialResult dial(const std::string& host_port, int wait_ms) {
  DialResult r;
  std::string host, port;
  if (!split_host_port(host_port, host, port)) {
    r.error = host_port + " is not HOST:PORT";
    return r;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
    r.error = host + ": " + gai_strerror(e);
    return r;
  }
  // The clock starts after the name lookup, whose time is not counted in wait_ms.
  const int64_t deadline = now_ms() + wait_ms;
  r.how = Dialled::no_answer;
  r.error = "no answer in " + std::to_string(wait_ms / 1000) + " seconds";
  bool refused = false;
  int last_error = 0;
  for (addrinfo* a = found; a && now_ms() < deadline; a = a->ai_next) {
    platform::Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) continue;
    int rc = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
    if (rc < 0 && errno != EINPROGRESS) {
      last_error = errno;
      if (errno == ECONNREFUSED) refused = true;
      continue;
    }
    if (rc < 0) {
      pollfd p{fd.get(), POLLOUT, 0};
      int left = static_cast<int>(std::max<int64_t>(0, deadline - now_ms()));
      int n;
      do n = ::poll(&p, 1, left);
      while (n < 0 && errno == EINTR);
      if (n <= 0) continue;  // the deadline passed
      // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last_error = err;
        if (err == ECONNREFUSED) refused = true;
        continue;
      }
    }
    r.how = Dialled::connected;
    r.fd = std::move(fd);
    r.error.clear();
    break;
  }
  freeaddrinfo(found);
  // One refusal outranks other errors. Otherwise the last error replaces the timeout wording,
  // while the outcome stays no_answer.
  if (r.how != Dialled::connected && refused) {
    r.how = Dialled::refused;
    r.error = "the connection was refused";
  } else if (r.how != Dialled::connected && last_error != 0) {
    r.error = std::strerror(last_error);
  }
  return r;
}

}  // namespace doorlink
