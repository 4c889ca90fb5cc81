// port_backends - the two kinds of port open_port (platform/open_port.h) makes.
//
//   open_tcp_port    - "ADDR:PORT": listen there for the one cable
//                      connection (ADDR empty: 127.0.0.1) from an allowed
//                      peer, which proves the secret when there is one
//   open_serial_port - a serial device path, 8N1, raw, carrier = DCD
//
// Both return null with the reason in `error` when they cannot.
//
// And what the two share:
//   readable        - a poll result that a read will answer at once
//   take_read_ahead - up to `room` bytes off the front of a read-ahead
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/peer_filter.h"
#include "platform/port.h"

namespace platform {

std::unique_ptr<Port> open_tcp_port(const std::string& where, std::string& error, const PeerFilter& peers,
                                    const std::string& secret);
std::unique_ptr<Port> open_serial_port(const std::string& device, std::string& error);

inline bool readable(short revents) { return (revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

inline size_t take_read_ahead(std::deque<uint8_t>& read_ahead, uint8_t* buffer, size_t room) {
  size_t n = 0;
  while (n < room && !read_ahead.empty()) {
    buffer[n++] = read_ahead.front();
    read_ahead.pop_front();
  }
  return n;
}

}  // namespace platform
