/*
 * Turns a socket address into the text its callers are counted by, and decides from that text
 * whether another call is refused. refusal looks at the penalties first, then counts the occupied
 * caller lines through calls_from.
 */
#include "kernel/sources.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "kernel/lines.h"
#include "kernel/penalties.h"
#include "kernel/settings.h"

namespace kernel {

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
    inet_ntop(AF_INET, &addr.s6_addr[12], text, sizeof text);
    return text;
  }
  // Clearing bytes 8 to 15 drops the host half, so 2001:db8:1:2::5 and 2001:db8:1:2::9 both count
  // as 2001:db8:1:2::/64.
  std::memset(&addr.s6_addr[8], 0, 8);
  inet_ntop(AF_INET6, &addr, text, sizeof text);
  return std::string(text) + "/64";
}

int calls_from(const std::string& source) {
  int n = 0;
  for (const Line& l : lines)
    if (!l.host && l.fd >= 0 && l.caller.source == source) ++n;
  return n;
}

std::string refusal(const std::string& source, int64_t now, std::string& why) {
  if (penalties.turned_away(source, now)) {
    why = "too many failed logins from " + source;
    return "\r\nToo many failed logins from your address. Please call again later.\r\n";
  }
  // A limit of 0 or less switches the count off; with 3, a source that already has 3 calls is
  // refused.
  if (settings.per_address > 0) {
    int n = calls_from(source);
    if (n >= settings.per_address) {
      why = std::to_string(n) + " calls from " + source + " already";
      return "\r\nToo many calls from your address at once. Please call again later.\r\n";
    }
  }
  why.clear();
  return "";
}

}  // namespace kernel
