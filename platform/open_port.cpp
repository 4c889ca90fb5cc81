// open_port chooses a backend by the address's prefix.
#include "platform/open_port.h"

#include "platform/port_backends.h"

namespace platform {

std::unique_ptr<Port> open_port(const std::string& address, std::string& error, const PeerFilter& peers,
                                const std::string& secret) {
  // Drops a reason left in the caller's string by an earlier attempt.
  error.clear();
  // A backward search from position 0 can match only at the very start, so this tests a prefix;
  // "tcp::7001" goes on as ":7001".
  if (address.rfind("tcp:", 0) == 0) return open_tcp_port(address.substr(4), error, peers, secret);
  if (address.rfind("serial:", 0) == 0) return open_serial_port(address.substr(7), error);
  error = "unknown port address \"" + address + "\" (use serial:DEVICE or tcp:ADDR:PORT)";
  return nullptr;
}

}  // namespace platform
