// port - the host's serial port: a real serial device or a TCP stand-in
// for the cable, chosen by an address.
//
//   init, deinit - take the port for the host, hand it over (nothing is
//                  dropped: the line stays up and buffered bytes stay)
//   set_line     - 8N1 at the given bit rate
//   send         - one byte, waiting while the output buffer is full
//   receive      - one byte, waiting until one arrives (0 when the line is
//                  gone and nothing will arrive)
//   byte_waiting - a received byte waits
//   carrier      - the far end's DTR is seen (DCD)
//   wait_input   - block until a byte arrives, the carrier changes,
//                  `other_fd` is readable, or timeout_ms passes; true when
//                  other_fd is readable
//   wait_new_input - the same, but bytes that already wait do not end it:
//                  only a byte that arrives from now on does (for a host
//                  that looked at what waits and left it there)
//   read_some    - take up to `room` bytes that have arrived, without waiting
//   write        - send bytes as they are
//   trust_waits  - while on, the one loop using the port waits for it only
//                  in wait_input: the port then reads its line only when a
//                  wait saw it readable or its last read may have left
//                  bytes, not on every look (a look in between finds what
//                  a look a moment later would); off by default
//
// The port in use is platform::port(); until one is set it is a port with no
// carrier that never receives. platform/open_port.h makes one from an
// address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/peer_filter.h"

namespace platform {

class Port {
 public:
  virtual ~Port() = default;
  virtual void init() = 0;
  virtual void deinit() = 0;
  virtual void set_line(long bits_per_second) = 0;
  virtual void send(uint8_t byte) = 0;
  virtual uint8_t receive() = 0;
  virtual bool byte_waiting() = 0;
  virtual bool carrier() = 0;
  virtual bool wait_input(int timeout_ms, int other_fd) = 0;
  // A port that cannot tell new bytes from waiting ones lets the timeout
  // pass while any wait.
  virtual bool wait_new_input(int timeout_ms, int other_fd);
  virtual size_t read_some(uint8_t* buffer, size_t room) = 0;
  virtual void write(const uint8_t* data, size_t size) = 0;
  virtual void trust_waits(bool) {}
};

Port& port();
void use_port(Port* p);  // nullptr: back to the null port

}  // namespace platform
