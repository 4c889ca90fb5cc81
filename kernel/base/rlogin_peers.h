// The BBSes allowed to send callers by rlogin, one entry each:
//
//   TAG=ADDR[/BITS][,secret=S][,minutes=N][,callers=N][,terminal=T][,names=own]
//
// TAG names the BBS in the users file and the log (1 to 16 letters,
// digits, '-', '_' or '.'); ADDR is a numeric IPv4 or IPv6 address, BITS
// the length of its network prefix (all bits when left out); with a
// secret, the handshake's client-user must equal S; `minutes` are each of
// its callers' minutes per day (else the kernel's --minutes); `callers`
// is how many of its callers may be on at once (no limit but the lines
// when left out or 0: the kernel's --per-address is for telnet callers);
// `terminal` the terminal its callers have when the handshake names a game
// (xtrn=CMD) in its place (ansi-bbs when left out); `names=own` lets its
// callers play under their bare names (a BBS whose users are this BBS's
// own): otherwise the doors know them as NAME@TAG (door_name below), so
// that a caller of another BBS never plays as a local user of that name.
//
// A connection is matched by its address (an IPv4 address mapped into
// IPv6 counts as the IPv4 one) and then by its client-user. An entry with
// a secret takes the connection when the client-user is its secret (the
// one with the longest prefix, when several do); an entry without one
// only when no entry with a secret holds the address with as long a
// prefix as its own, so that a wider network open to all never lets in a
// caller who failed the secret of a BBS inside it. Several BBSes behind
// one address are told apart by their secrets.
//
// The secret is never written into a message: errors name the entry with
// the secret left out, and the kernel blanks it in its own arguments.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

struct RloginPeer {
  std::string tag;
  int family = 0;  // AF_INET or AF_INET6
  uint8_t address[16] = {};
  int bits = 0;
  bool has_secret = false;
  std::string secret;
  int minutes = -1;  // -1: the kernel's --minutes; 0: no limit
  int callers = 0;   // its callers on at once; 0: no limit
  std::string terminal = "ansi-bbs";
  bool own_names = false;
};

// The longest name a door is given (the User record's name field).
constexpr size_t DOOR_NAME_MAX = 31;

// The name a peer's caller has in the doors: NAME@TAG. When that would be
// longer than DOOR_NAME_MAX, the name is cut and followed by '~' and four
// hexadecimal digits of a hash of the whole name, so that two long names
// that begin alike stay two players: "Bartholomew~1f3a@vert". With
// `names=own`, the name as it came.
std::string door_name(const RloginPeer& p, const std::string& name);

// The longest secret (it travels as the client-user).
constexpr size_t RLOGIN_SECRET_MAX = 64;

// Reads one entry; false with `error` (which never holds the secret).
bool parse_rlogin_peer(std::string_view text, RloginPeer& out, std::string& error);
// The entry as the log shows it: "TAG=ADDR/BITS", ", with a secret",
// ", N minutes a day".
std::string rlogin_peer_text(const RloginPeer& p);
// The entry's text with the value of its secret left out.
std::string without_secret(std::string_view text);

// Whether some entry's network holds the address.
bool rlogin_address_allowed(const std::vector<RloginPeer>& peers, const sockaddr_storage& a);
// The calls at once a connection from the address may be one of before
// its handshake says which peer it is: the largest `callers` of the
// entries holding it, 0 (no limit) when one of them has none.
int rlogin_callers_at(const std::vector<RloginPeer>& peers, const sockaddr_storage& a);
// The peer a connection from the address with this client-user is, or
// null when no entry takes it (the address is not allowed, or no secret
// at the address is the client-user). Each secret is compared in
// constant time.
const RloginPeer* rlogin_peer_for(const std::vector<RloginPeer>& peers, const sockaddr_storage& a,
                                  std::string_view client_user);
// The tags of the entries whose network holds the address ("a, b").
std::string rlogin_tags_at(const std::vector<RloginPeer>& peers, const sockaddr_storage& a);

// Whether two texts are equal, in a time that depends on neither.
bool secret_equals(std::string_view a, std::string_view b);

// Overwrites with zero bytes the secrets in the kernel's own arguments
// (--rlogin-peer VALUE and --rlogin-peer=VALUE), so that the process list
// does not show them.
void hide_rlogin_secrets(int argc, char** argv);

}  // namespace kernel
