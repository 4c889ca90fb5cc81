// The socket options of a TCP stand-in for the cable, the same at both
// ends: keystrokes and screens go out as they come (no Nagle delay), and
// a far end that is gone (powered off, unplugged, its network down) is
// found within a minute: an idle cable by keepalive probes after 20 s,
// every 10 s, three unanswered; one with data unacknowledged for 50 s by
// the user timeout, which also bounds the probes.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

constexpr int CABLE_KEEPALIVE_IDLE_S = 20;
constexpr int CABLE_KEEPALIVE_INTERVAL_S = 10;
constexpr int CABLE_KEEPALIVE_PROBES = 3;
constexpr unsigned CABLE_USER_TIMEOUT_MS = 50000;

// set_cable_options - set the options above on a connected TCP socket;
// an option the system refuses is left as it was.
inline void set_cable_options(int fd) {
  int one = 1, idle = CABLE_KEEPALIVE_IDLE_S, interval = CABLE_KEEPALIVE_INTERVAL_S, probes = CABLE_KEEPALIVE_PROBES;
  unsigned timeout = CABLE_USER_TIMEOUT_MS;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

}  // namespace platform
