// The TCP connection to the other door server, HOST:PORT (a name or a
// numeric address; an IPv6 address in brackets), within a deadline.
#pragma once
#include <cstdint>
#include <string>

#include "platform/fd.h"

namespace doorlink {

enum class Dialled { connected, refused, no_answer, bad_address };

struct DialResult {
  Dialled how = Dialled::bad_address;
  platform::Fd fd;    // connected, non-blocking
  std::string error;  // in words, for every other outcome
};

// Splits "HOST:PORT"; false when either part is missing or the port is
// not 1 to 65535.
bool split_host_port(const std::string& text, std::string& host, std::string& port);

// Tries each address of the host in turn until one answers, all of them
// within `wait_ms` together.
DialResult dial(const std::string& host_port, int wait_ms);

}  // namespace doorlink
