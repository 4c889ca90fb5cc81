// Which peers may plug into a listening tcp cable: the list's parsing and
// matching.
#include "platform/peer_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

using platform::parse_peer_filter;
using platform::PeerFilter;

namespace {

// An address as accept() gives it: IPv4 in a sockaddr_in, anything with
// a colon in a sockaddr_in6.
bool allows(const PeerFilter& f, const std::string& address) {
  // sockaddr_storage is large and aligned enough for either family, and zeroing it leaves the port
  // and the IPv6 scope at 0.
  sockaddr_storage ss{};
  socklen_t length = 0;
  if (address.find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    // inet_pton returns 1 only for a well-formed address, so a mistyped case fails here and is not
    // quietly tested as 0.0.0.0.
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &a->sin_addr), 1) << address;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), &a->sin6_addr), 1) << address;
    length = sizeof *a;
  }
  return f.allows(reinterpret_cast<sockaddr*>(&ss), length);
}

}  // namespace

TEST(PeerFilter, ListsAreAddressesAndNothingElse) {
  const struct {
    const char* text;
    const char* error;  // null: parsed
  } cases[] = {
      {"10.0.0.7", nullptr},
      {"10.0.0.7,192.168.1.20", nullptr},
      {" 10.0.0.7 , ::1 ", nullptr},
      {"[2001:db8::5]", nullptr},
      {"::ffff:10.0.0.7", nullptr},
      {"", "an empty entry"},
      {" ", "an empty entry"},
      {"10.0.0.7,", "an empty entry"},
      {",10.0.0.7", "an empty entry"},
      {"10.0.0.300", "\"10.0.0.300\" is no IPv4 or IPv6 address"},
      {"bbs.example.org", "\"bbs.example.org\" is no IPv4 or IPv6 address"},
      {"10.0.0.0/8", "\"10.0.0.0/8\" is no IPv4 or IPv6 address"},
      {"10.0.0.7:7001", "is no IPv4"},
      {"fe80::1%eth0", "is no IPv4"},
      {"10.0.0.7;10.0.0.8", "is no IPv4"},
  };
  for (const auto& c : cases) {
    PeerFilter f;
    std::string error;
    // Parsing must succeed exactly when the case names no error. The expected text may be just a
    // fragment, since it is searched for within the message.
    EXPECT_EQ(parse_peer_filter(c.text, f, error), c.error == nullptr) << c.text;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
}

TEST(PeerFilter, MatchesTheListOrByDefaultLoopback) {
  // A filter that was never parsed into keeps the default, loopback only.
  PeerFilter loopback;
  PeerFilter listed;
  std::string error;
  ASSERT_TRUE(parse_peer_filter("10.0.0.7, 2001:db8::5, ::1", listed, error)) << error;
  const struct {
    const char* peer;
    bool by_default, by_list;
  } cases[] = {
      {"127.0.0.1", true, false},        {"127.5.6.7", true, false},   {"::1", true, true},
      {"::ffff:127.0.0.1", true, false}, {"10.0.0.7", false, true},    {"::ffff:10.0.0.7", false, true},
      {"10.0.0.8", false, false},        {"2001:db8::5", false, true}, {"2001:db8::6", false, false},
      {"0.0.0.0", false, false},         {"::", false, false},         {"128.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allows(loopback, c.peer), c.by_default) << c.peer;
    EXPECT_EQ(allows(listed, c.peer), c.by_list) << c.peer;
  }
  EXPECT_EQ(loopback.describe(), "loopback only");
  EXPECT_EQ(listed.describe(), "10.0.0.7, 2001:db8::5, ::1");
  // A peer that is neither IPv4 nor IPv6 has no address to compare and is refused, even by the
  // default.
  sockaddr_storage unix_peer{};
  unix_peer.ss_family = AF_UNIX;
  EXPECT_FALSE(loopback.allows(reinterpret_cast<sockaddr*>(&unix_peer), sizeof unix_peer));
}
