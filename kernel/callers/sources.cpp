/*
 * Turns a socket address into the text callers are counted by, then decides from it whether one
 * more call fits. The decision reads the line table and the penalty table afresh each time and
 * changes neither. The checks run from the caller's own address to the state of all lines, and the
 * first that fails supplies both the caller's text and the log's reason.
 */
#include "kernel/callers/sources.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "kernel/lines/lines.h"
#include "kernel/callers/penalties.h"
#include "kernel/base/settings.h"

namespace kernel {
namespace {

constexpr const char* FULL_TEXT = "\r\nThe BBS is full. Please call again later.\r\n";

}  // namespace

std::string source_of(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return text;
  }
  if (a.ss_family != AF_INET6) return "?";
  in6_addr addr = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&addr)) {
    // The IPv4 address is the last four of the 16 bytes; written this way it matches a native IPv4
    // call's source.
    inet_ntop(AF_INET, &addr.s6_addr[12], text, sizeof text);
    return text;
  }
  // Clearing the host half gives all addresses of one /64 the same key.
  std::memset(&addr.s6_addr[8], 0, 8);
  inet_ntop(AF_INET6, &addr, text, sizeof text);
  return std::string(text) + "/64";
}

int calls_from(const std::string& source) {
  int n = 0;
  for (const Line& l : lines)
    if (!l.host && l.fd.valid() && l.caller.source == source) ++n;
  return n;
}

int kept_lines(int caller_lines) { return caller_lines / 4; }

bool may_take_line(int caller_lines, int free_lines, bool newcomer) {
  if (free_lines <= 0) return false;
  return newcomer || free_lines > kept_lines(caller_lines);
}

// With no limit per address the sysop has said callers share addresses
// (a gateway in front, say): none are told apart by theirs.
CallLimits telnet_limits() {
  return CallLimits{.per_address = settings.per_address, .keep_share = settings.per_address > 0};
}

std::string refusal(const std::string& source, int64_t now, const CallLimits& limits, std::string& why) {
  if (penalties.turned_away(source, now)) {
    why = "too many failed logins from " + source;
    return "\r\nToo many failed logins from your address. Please call again later.\r\n";
  }
  // The new call must not hold a line yet, or it would count against itself here and never be a
  // newcomer below.
  int held = calls_from(source);
  if (limits.per_address > 0 && held >= limits.per_address) {
    why = std::to_string(held) + " calls from " + source + " already";
    return "\r\nToo many calls from your address at once. Please call again later.\r\n";
  }
  int caller_lines = 0, free_lines = 0;
  for (const Line& l : lines) {
    if (l.host) continue;
    ++caller_lines;
    if (caller_line_free(l.number)) ++free_lines;
  }
  if (free_lines == 0) {
    why = "every caller line is busy";
    return FULL_TEXT;
  }
  bool newcomer = held == 0 && penalties.failures(source, now) == 0;
  if (limits.keep_share && !may_take_line(caller_lines, free_lines, newcomer)) {
    // The caller reads the same text as when all lines are busy; only the log tells the two apart.
    why = "the " + std::to_string(free_lines) + " free line" + (free_lines == 1 ? " is" : "s are") +
          " kept for callers from new addresses";
    return FULL_TEXT;
  }
  why.clear();
  return "";
}

}  // namespace kernel
