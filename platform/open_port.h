// open_port - make the port an address names ("serial:/dev/ttyS0",
// "tcp:127.0.0.1:7001"); null and a reason in `error` when it cannot. A tcp
// port takes its cable only from the peers allowed (by default loopback),
// and with a secret only a cable that proves it (cable_auth.h).
#pragma once
#include <memory>
#include <string>

#include "platform/peer_filter.h"
#include "platform/port.h"

namespace platform {

std::unique_ptr<Port> open_port(const std::string& address, std::string& error, const PeerFilter& peers = PeerFilter{},
                                const std::string& secret = {});

}  // namespace platform
