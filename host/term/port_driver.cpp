// The host's side of the serial port. Every operation acts on
// platform::port(), which attach_port points at the address of COM<n>.
#include "host/term/port_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "host/data/critical.h"
#include "host/data/host_state.h"
#include "platform/open_port.h"
#include "platform/port.h"

namespace host {

namespace {

// Speed codes chosen by baud / 100, and the rate each code sets. Every
// code carries 8N1 in its low bits; bits 7 to 5 are the rate.
struct SpeedEntry {
  uint32_t quotient;
  uint8_t code;
};
constexpr SpeedEntry SPEED_TABLE[] = {
    {3, 0x43}, {12, 0x83}, {24, 0xA3}, {48, 0xC3}, {96, 0xE3}, {192, 0x03}, {384, 0x23},
};
constexpr uint8_t DEFAULT_SPEED_CODE = 0x43;

struct RateEntry {
  uint8_t code;
  long rate;
};
constexpr RateEntry RATE_TABLE[] = {
    {0x43, 300}, {0x83, 1200}, {0xA3, 2400}, {0xC3, 4800}, {0xE3, 9600}, {0x03, 19200}, {0x23, 38400},
};

long rate_of_code(uint8_t code) {
  for (const RateEntry& e : RATE_TABLE)
    if (e.code == code) return e.rate;
  return 300;
}

// The port attach_port opened; platform::port() points at it.
std::unique_ptr<platform::Port> attached;

}  // namespace

void port_open(uint8_t mode) {
  if (mode == 1)
    platform::port().init();
  else if (mode == 0)
    platform::port().deinit();
}

uint8_t speed_code(uint32_t rate) {
  uint32_t quotient = rate / 100;
  for (const SpeedEntry& e : SPEED_TABLE)
    if (e.quotient == quotient) return e.code;
  return DEFAULT_SPEED_CODE;
}

void set_baud(uint32_t rate) { platform::port().set_line(rate_of_code(speed_code(rate))); }

namespace {

int gather_depth = 0;
std::string gathered;
constexpr size_t GATHER_LIMIT = 4096;

void send_gathered() {
  if (gathered.empty()) return;
  platform::port().write(reinterpret_cast<const uint8_t*>(gathered.data()), gathered.size());
  gathered.clear();
}

}  // namespace

PortGather::PortGather() { ++gather_depth; }

PortGather::~PortGather() {
  if (gather_depth > 0 && --gather_depth == 0) send_gathered();
}

void port_send(uint8_t ch) {
  if (gather_depth == 0) {
    platform::port().send(ch);
    return;
  }
  gathered.push_back(static_cast<char>(ch));
  if (gathered.size() >= GATHER_LIMIT) send_gathered();
}

void put_remote(uint8_t ch) {
  if (ch == '~') {
    send_gathered();  // what came before the pause goes before it
    pause_ms(500);
    return;
  }
  if (ch == '{') ch = 0x0D;
  port_send(ch);
}

uint8_t port_receive() { return platform::port().receive(); }

bool watch_line = false;
bool carrier_gone = false;

uint16_t port_status() {
  platform::Port& p = platform::port();
  uint16_t line = p.byte_waiting() ? 0x01 : 0x00;
  bool carrier = p.carrier();
  // Whoever looks (the status bar too), a drop seen during a session ends
  // that session: carrier_lost keeps reporting it.
  if (!carrier && !local_mode && (in_session || watch_line)) carrier_gone = true;
  uint16_t modem = carrier ? 0x80 : 0x00;
  return static_cast<uint16_t>((line << 8) | modem);
}

bool no_carrier() { return (port_status() & 0x80) == 0; }

bool carrier_lost() {
  if (local_mode || (!in_session && !watch_line)) return false;
  no_carrier();
  return carrier_gone;
}

// CORVANE_COM<n>_SECRET, taken out of the environment the first time it is
// read, so that no door the host runs inherits it, and wiped where the
// environment was (which /proc shows); the port keeps it for every later
// opening.
static const std::string& cable_secret(int16_t com) {
  static std::map<int16_t, std::string> secrets;
  auto it = secrets.find(com);
  if (it != secrets.end()) return it->second;
  char name[32];
  std::snprintf(name, sizeof name, "CORVANE_COM%d_SECRET", com);
  std::string secret;
  if (char* value = std::getenv(name)) {
    secret = value;
    std::memset(value, 0, secret.size());
    ::unsetenv(name);
  }
  return secrets.emplace(com, std::move(secret)).first->second;
}

void attach_port(int16_t com) {
  char name[32];
  std::snprintf(name, sizeof name, "CORVANE_COM%d", com);
  std::string address;
  if (const char* value = std::getenv(name); value != nullptr) {
    address = value;
  } else {
    char fallback[40];
    std::snprintf(fallback, sizeof fallback, "serial:/dev/ttyS%d", com - 1);
    address = fallback;
  }
  std::string error;
  std::unique_ptr<platform::Port> opened;
  platform::PeerFilter peers;
  std::snprintf(name, sizeof name, "CORVANE_COM%d_PEER", com);
  if (const char* allowed = std::getenv(name); allowed && !platform::parse_peer_filter(allowed, peers, error))
    error = std::string(name) + ": " + error;
  else
    opened = platform::open_port(address, error, peers, cable_secret(com));
  if (!opened) {
    std::fprintf(stderr, "corvane: COM%d (%s) cannot be opened: %s\n", com, address.c_str(),
                 error.empty() ? "unknown reason" : error.c_str());
    platform::use_port(nullptr);
    attached.reset();
    return;
  }
  platform::use_port(opened.get());
  attached = std::move(opened);
}

}  // namespace host
