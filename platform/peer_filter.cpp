/*
 * Decides whether a peer's address may connect, from a parsed list or, without one, by loopback
 * alone. List entries and peers are both brought to the same 16-byte form, IPv4 as ::ffff:a.b.c.d,
 * so one byte comparison serves both families. Ports and IPv6 scope ids play no part.
 */
#include "platform/peer_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

using Address = std::array<uint8_t, 16>;

constexpr uint8_t V4_MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

Address from_v4(const in_addr& a) {
  Address out{};
  std::memcpy(out.data(), V4_MAPPED, sizeof V4_MAPPED);
  // `in_addr` is in network order, so the first number of a.b.c.d lands at index 12, where
  // is_loopback looks for 127.
  std::memcpy(out.data() + 12, &a, 4);
  return out;
}

bool is_v4(const Address& a) { return std::memcmp(a.data(), V4_MAPPED, sizeof V4_MAPPED) == 0; }

bool is_loopback(const Address& a) {
  static const Address V6_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a == V6_LOOPBACK || (is_v4(a) && a[12] == 127);
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool parse_address(std::string text, Address& out) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out = from_v4(v4);
    return true;
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  std::memcpy(out.data(), &v6, 16);
  return true;
}

}  // namespace

bool parse_peer_filter(const std::string& text, PeerFilter& out, std::string& error) {
  // Filled apart from `out`, which stays untouched when an entry fails.
  PeerFilter f;
  size_t at = 0;
  for (;;) {
    size_t comma = text.find(',', at);
    std::string entry = trimmed(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    Address a{};
    // Empty text and a trailing comma end up here too, so a successful parse holds at least one
    // address.
    if (entry.empty()) {
      error = "an empty entry in \"" + text + "\" (give ADDR[,ADDR])";
      return false;
    }
    if (!parse_address(entry, a)) {
      error = "\"" + entry + "\" is no IPv4 or IPv6 address";
      return false;
    }
    f.allowed_.push_back(a);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  f.text_ = trimmed(text);
  out = std::move(f);
  return true;
}

bool PeerFilter::allows(const sockaddr* peer, socklen_t length) const {
  Address a{};
  // The length is checked before the cast, so a short address is refused, not read past its end.
  if (peer->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    a = from_v4(reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
  } else if (peer->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, 16);
  } else {
    return false;
  }
  if (allowed_.empty()) return is_loopback(a);
  return std::find(allowed_.begin(), allowed_.end(), a) != allowed_.end();
}

std::string PeerFilter::describe() const { return allowed_.empty() ? "loopback only" : text_; }

}  // namespace platform
