// Where telnet callers come from, and whether one more is taken from
// there: the address a caller is counted by, the calls on at once from
// it (at most --per-address), its login failures (kernel/callers/penalties.h),
// and the share of the lines kept for newcomers.
//
// A quarter of the caller lines (rounded down: none of three or fewer) is
// kept for callers from an address that holds no caller line and has no
// failed or timed-out login counted: silent connections from a few
// addresses, reconnecting whenever they are let go, cannot keep everyone
// else out. With --per-address 0 (callers share addresses) none is kept.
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

// The caller lines kept for newcomers, of this many.
int kept_lines(int caller_lines);
// Whether a caller may take one of the free lines: a newcomer may take
// any, any other caller one only while more than the kept lines are free.
bool may_take_line(int caller_lines, int free_lines, bool newcomer);

// What a new call is held to.
struct CallLimits {
  int per_address = 0;     // calls at once from its source; 0: no limit
  bool keep_share = true;  // the lines kept for newcomers apply
};
// A telnet caller's: --per-address, and the kept lines unless that is 0.
CallLimits telnet_limits();

// Why a new caller from the source is not taken now: the text the caller
// is sent before the connection is closed (empty when the caller is
// taken), and `why` for the log.
std::string refusal(const std::string& source, int64_t now, const CallLimits& limits, std::string& why);

}  // namespace kernel
