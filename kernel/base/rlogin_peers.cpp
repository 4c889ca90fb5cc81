#include "kernel/base/rlogin_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kernel {
namespace {

constexpr size_t TAG_MAX = 16;

bool tag_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool number(std::string_view text, long low, long high, int& out) {
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  long v = std::strtol(std::string(text).c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

// The address of a connection as an entry holds one: IPv4-mapped IPv6
// addresses as IPv4.
bool connection_address(const sockaddr_storage& a, int& family, uint8_t (&bytes)[16]) {
  std::memset(bytes, 0, sizeof bytes);
  if (a.ss_family == AF_INET) {
    family = AF_INET;
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, 4);
    return true;
  }
  if (a.ss_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    family = AF_INET;
    std::memcpy(bytes, &v6.s6_addr[12], 4);
  } else {
    family = AF_INET6;
    std::memcpy(bytes, &v6, 16);
  }
  return true;
}

bool holds(const RloginPeer& p, int family, const uint8_t (&bytes)[16]) {
  if (p.family != family) return false;
  int whole = p.bits / 8, rest = p.bits % 8;
  if (std::memcmp(p.address, bytes, static_cast<size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (p.address[whole] & mask) == (bytes[whole] & mask);
}

}  // namespace

std::string without_secret(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t comma = text.find(',', at);
    std::string_view part = text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (at > 0) out += ',';
    out += part.substr(0, 7) == "secret=" ? std::string("secret=(not shown)") : std::string(part);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

bool parse_rlogin_peer(std::string_view text, RloginPeer& out, std::string& error) {
  RloginPeer p;
  auto bad = [&](const std::string& why) {
    error = "rlogin-peer " + without_secret(text) + ": " + why;
    return false;
  };
  size_t eq = text.find('=');
  if (eq == std::string_view::npos)
    return bad("TAG=ADDR[/BITS][,secret=S][,minutes=N][,callers=N][,terminal=T][,names=own]");
  p.tag = std::string(text.substr(0, eq));
  if (p.tag.empty() || p.tag.size() > TAG_MAX || !std::all_of(p.tag.begin(), p.tag.end(), tag_character))
    return bad("the tag is 1 to 16 letters, digits, '-', '_' or '.'");
  std::string_view rest = text.substr(eq + 1);
  size_t comma = rest.find(',');
  std::string_view where = rest.substr(0, comma);
  std::string_view options = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

  size_t slash = where.find('/');
  std::string address(where.substr(0, slash));
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  if (inet_pton(AF_INET, address.c_str(), p.address) == 1) {
    p.family = AF_INET;
    p.bits = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), p.address) == 1) {
    p.family = AF_INET6;
    p.bits = 128;
  } else {
    return bad("the address is a numeric IPv4 or IPv6 address");
  }
  if (slash != std::string_view::npos && !number(where.substr(slash + 1), 0, p.bits, p.bits))
    return bad(p.family == AF_INET ? "the prefix is 0 to 32 bits" : "the prefix is 0 to 128 bits");

  bool seen_secret = false, seen_minutes = false, seen_callers = false, seen_terminal = false, seen_names = false;
  for (std::string_view left = options; comma != std::string_view::npos;) {
    size_t next = left.find(',');
    std::string_view option = left.substr(0, next);
    if (option.substr(0, 7) == "secret=" && !seen_secret) {
      seen_secret = true;
      p.has_secret = true;
      p.secret = std::string(option.substr(7));
      if (p.secret.empty() || p.secret.size() > RLOGIN_SECRET_MAX) return bad("the secret is 1 to 64 characters");
      if (std::any_of(p.secret.begin(), p.secret.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return bad("the secret holds a control character");
    } else if (option.substr(0, 8) == "minutes=" && !seen_minutes) {
      seen_minutes = true;
      if (!number(option.substr(8), 0, 32767, p.minutes)) return bad("minutes from 0 (no limit) to 32767");
    } else if (option.substr(0, 8) == "callers=" && !seen_callers) {
      seen_callers = true;
      if (!number(option.substr(8), 0, 10000, p.callers)) return bad("callers from 0 (no limit) to 10000");
    } else if (option.substr(0, 9) == "terminal=" && !seen_terminal) {
      seen_terminal = true;
      p.terminal = std::string(option.substr(9));
      if (p.terminal.empty() || p.terminal.size() > 32 ||
          !std::all_of(p.terminal.begin(), p.terminal.end(), [](char c) { return c > ' ' && c < 0x7F && c != '/'; }))
        return bad("the terminal is 1 to 32 printable characters without a blank or '/'");
    } else if (option.substr(0, 6) == "names=" && !seen_names) {
      seen_names = true;
      if (option.substr(6) != "own")
        return bad("names=own is the one choice of names (the tagged ones are the default)");
      p.own_names = true;
    } else {
      return bad("after the address come secret=S, minutes=N, callers=N, terminal=T and names=own, each at most once");
    }
    if (next == std::string_view::npos) break;
    left = left.substr(next + 1);
  }
  out = std::move(p);
  return true;
}

std::string door_name(const RloginPeer& p, const std::string& name) {
  if (p.own_names) return name.substr(0, DOOR_NAME_MAX);
  std::string tail = "@" + p.tag;
  if (name.size() + tail.size() <= DOOR_NAME_MAX) return name + tail;
  // FNV-1a over the whole name: the same name gives the same mark on every call.
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  char mark[8];
  std::snprintf(mark, sizeof mark, "~%04x", static_cast<unsigned>((hash ^ (hash >> 16)) & 0xFFFF));
  size_t keep = DOOR_NAME_MAX - tail.size() - std::strlen(mark);
  return name.substr(0, keep) + mark + tail;
}

std::string rlogin_peer_text(const RloginPeer& p) {
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(p.family, p.address, text, sizeof text);
  std::string s = p.tag + "=" + text + "/" + std::to_string(p.bits);
  if (p.has_secret) s += ", with a secret";
  if (p.minutes == 0) s += ", no time limit";
  if (p.minutes > 0) s += ", " + std::to_string(p.minutes) + " minutes a day";
  if (p.callers > 0) s += ", at most " + std::to_string(p.callers) + " callers at once";
  if (p.terminal != "ansi-bbs") s += ", terminal " + p.terminal + " for a game asked for by name";
  if (p.own_names) s += ", its callers play under their own names";
  return s;
}

bool rlogin_address_allowed(const std::vector<RloginPeer>& peers, const sockaddr_storage& a) {
  int family = 0;
  uint8_t bytes[16];
  if (!connection_address(a, family, bytes)) return false;
  return std::any_of(peers.begin(), peers.end(), [&](const RloginPeer& p) { return holds(p, family, bytes); });
}

int rlogin_callers_at(const std::vector<RloginPeer>& peers, const sockaddr_storage& a) {
  int family = 0;
  uint8_t bytes[16];
  if (!connection_address(a, family, bytes)) return 0;
  int most = -1;
  for (const RloginPeer& p : peers) {
    if (!holds(p, family, bytes)) continue;
    if (p.callers == 0) return 0;
    most = std::max(most, p.callers);
  }
  return std::max(most, 0);
}

const RloginPeer* rlogin_peer_for(const std::vector<RloginPeer>& peers, const sockaddr_storage& a,
                                  std::string_view client_user) {
  int family = 0;
  uint8_t bytes[16];
  if (!connection_address(a, family, bytes)) return nullptr;
  const RloginPeer* with_secret = nullptr;  // the most specific whose secret was given
  const RloginPeer* open = nullptr;         // the most specific without a secret
  int secret_bits = -1;                     // the longest prefix of an entry with a secret
  for (const RloginPeer& p : peers) {
    if (!holds(p, family, bytes)) continue;
    if (p.has_secret) {
      secret_bits = std::max(secret_bits, p.bits);
      // Every secret at the address is compared, so the time taken does
      // not tell which entry matched.
      if (secret_equals(p.secret, client_user) && (!with_secret || p.bits > with_secret->bits)) with_secret = &p;
    } else if (!open || p.bits > open->bits) {
      open = &p;
    }
  }
  if (with_secret) return with_secret;
  if (open && open->bits > secret_bits) return open;
  return nullptr;
}

std::string rlogin_tags_at(const std::vector<RloginPeer>& peers, const sockaddr_storage& a) {
  int family = 0;
  uint8_t bytes[16];
  std::string tags;
  if (!connection_address(a, family, bytes)) return tags;
  for (const RloginPeer& p : peers)
    if (holds(p, family, bytes) && tags.find(p.tag) == std::string::npos) tags += (tags.empty() ? "" : ", ") + p.tag;
  return tags;
}

bool secret_equals(std::string_view a, std::string_view b) {
  // Both are hashed to the same length first, so neither their lengths
  // nor where they first differ shows in the time taken.
  if (sodium_init() < 0) return false;
  unsigned char ha[crypto_generichash_BYTES], hb[crypto_generichash_BYTES];
  crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
  crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
  return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

void hide_rlogin_secrets(int argc, char** argv) {
  constexpr std::string_view SETTING = "--rlogin-peer";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    char* value = nullptr;
    if (arg == SETTING && i + 1 < argc)
      value = argv[++i];
    else if (arg.substr(0, SETTING.size() + 1) == "--rlogin-peer=")
      value = argv[i] + SETTING.size() + 1;
    if (!value) continue;
    for (char* p = value; *p;) {
      bool at_option = p > value && p[-1] == ',';
      if (at_option && std::strncmp(p, "secret=", 7) == 0) {
        p += 7;
        while (*p && *p != ',') *p++ = '\0';
      } else {
        ++p;
      }
    }
  }
}

}  // namespace kernel
