// Where telnet callers come from, and whether one more is taken from
// there: the address a caller is counted by, the calls on at once from
// it (at most --per-address), and its login failures (kernel/penalties.h).
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace kernel {

// The address a caller is counted by: an IPv4 address as it is (also when
// it comes mapped into IPv6), an IPv6 address by its first 64 bits, the
// network one site is given ("2001:db8:1:2::/64").
std::string source_of(const sockaddr_storage& a);

// How many caller lines have a caller from the source now.
int calls_from(const std::string& source);

// Why a new caller from the source is not taken now: the text the caller
// is sent before the connection is closed (empty when the caller is
// taken), and `why` for the log.
std::string refusal(const std::string& source, int64_t now, std::string& why);

}  // namespace kernel
