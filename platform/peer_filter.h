// peer_filter - which addresses may plug into a listening tcp cable.
//
//   parse_peer_filter - "ADDR[,ADDR]...": numeric IPv4 or IPv6 addresses
//                       (IPv6 with or without brackets), blanks around
//                       each allowed; false and the reason on an entry
//                       that is no address
//   allows            - whether a connection from this address may be the
//                       cable; with no list only loopback (127.0.0.0/8,
//                       ::1) may. An IPv4 peer seen on an IPv6 socket
//                       (::ffff:a.b.c.d) counts as its IPv4 address.
#pragma once
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class PeerFilter {
 public:
  bool allows(const sockaddr* peer, socklen_t length) const;
  // "loopback only" or the addresses as given.
  std::string describe() const;

 private:
  friend bool parse_peer_filter(const std::string& text, PeerFilter& out, std::string& error);
  // Each address in IPv6 form, IPv4 ones as ::ffff:a.b.c.d; empty: loopback.
  std::vector<std::array<uint8_t, 16>> allowed_;
  std::string text_;
};

bool parse_peer_filter(const std::string& text, PeerFilter& out, std::string& error);

}  // namespace platform
