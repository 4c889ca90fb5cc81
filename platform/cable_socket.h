// The socket options of a TCP stand-in for the cable, the same at both
// ends: keystrokes and screens go out as they come (no Nagle delay), and
// a far end that is gone (powered off, unplugged, its network down) is
// found within a minute: an idle cable by keepalive probes after 20 s,
// every 10 s, three unanswered; one with data unacknowledged for 50 s by
// the user timeout, which also bounds the probes. CORVANE_CABLE_TIMEOUT
// (whole seconds, 1 to 3600) sets another user timeout at both ends.
//
// A far end that is alive but reads nothing for a while (stopped, swapped
// out, under a debugger) shuts its window; its system still answers every
// probe. The user timeout would drop such a cable with what waits in it,
// so each end looks at its sending side while bytes wait (watch_cable):
// while the window is shut and the probes are answered, the user timeout
// is lifted (bytes and the caller wait, as on a full line); once probes go
// unanswered, or the window opens again, it is set back.
//
//   set_cable_options - the options above on a connected socket
//   cable_timeout_ms  - the user timeout in use
//   watch_cable       - one look at the sending side, as above
#pragma once

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>

namespace platform {

constexpr int CABLE_KEEPALIVE_IDLE_S = 20;
constexpr int CABLE_KEEPALIVE_INTERVAL_S = 10;
constexpr int CABLE_KEEPALIVE_PROBES = 3;
constexpr unsigned CABLE_USER_TIMEOUT_MS = 50000;
// Window probes left unanswered in a row before the far end counts as gone
// rather than not reading (an answered probe shows as one at most).
constexpr unsigned CABLE_UNANSWERED_PROBES = 3;

inline unsigned cable_timeout_ms() {
  if (const char* text = std::getenv("CORVANE_CABLE_TIMEOUT")) {
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && seconds >= 1 && seconds <= 3600) return static_cast<unsigned>(seconds) * 1000u;
  }
  return CABLE_USER_TIMEOUT_MS;
}

// set_cable_options - set the options above on a connected TCP socket;
// an option the system refuses is left as it was.
inline void set_cable_options(int fd) {
  int one = 1, idle = CABLE_KEEPALIVE_IDLE_S, interval = CABLE_KEEPALIVE_INTERVAL_S, probes = CABLE_KEEPALIVE_PROBES;
  unsigned timeout = cable_timeout_ms();
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

// What one look at a cable's sending side found.
enum class CableFlow {
  empty,        // nothing waits to be sent or acknowledged
  moving,       // bytes wait and the far end takes them
  not_reading,  // the far end's window is shut, its probes answered
};

struct CableWatch {
  bool lifted = false;  // the user timeout is off while the far end does not read
};

// watch_cable - one look (a few system calls); `w` remembers whether the
// user timeout is lifted. A socket the system says nothing about counts
// as moving.
inline CableFlow watch_cable(int fd, CableWatch& w) {
  tcp_info info{};
  socklen_t size = sizeof info;
  int queued = 0, unsent = 0;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || ioctl(fd, SIOCOUTQ, &queued) != 0 ||
      ioctl(fd, SIOCOUTQNSD, &unsent) != 0)
    return CableFlow::moving;
  bool shut = info.tcpi_unacked == 0 && unsent > 0 && info.tcpi_probes < CABLE_UNANSWERED_PROBES;
  if (shut != w.lifted) {
    unsigned timeout = shut ? 0u : cable_timeout_ms();
    if (setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) == 0) w.lifted = shut;
  }
  if (shut) return CableFlow::not_reading;
  return queued > 0 ? CableFlow::moving : CableFlow::empty;
}

}  // namespace platform
