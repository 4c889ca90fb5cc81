#include "kernel/filters/subnegotiations.h"

#include <libtelnet.h>

#include <cstring>

namespace kernel {
namespace {

using State = SubnegotiationFilter::State;

constexpr char IAC = static_cast<char>(TELNET_IAC);
constexpr char SB = static_cast<char>(TELNET_SB);
constexpr char SE = static_cast<char>(TELNET_SE);

bool takes_option(uint8_t command) {
  return command == TELNET_WILL || command == TELNET_WONT || command == TELNET_DO || command == TELNET_DONT;
}

// Bytes of the subnegotiation under way; true when it has just grown past
// the limit.
bool add(SubnegotiationFilter& f, const char* bytes, size_t n) {
  if (f.oversized) return false;
  f.length += n;
  if (f.length > f.limit) {
    f.oversized = true;
    f.held.clear();
    f.held.shrink_to_fit();
    return true;
  }
  if (f.keep) f.held.append(bytes, n);
  return false;
}

// The subnegotiation under way is over: a kept one goes on whole, closed
// with IAC SE.
void finish(SubnegotiationFilter& f, std::string& out) {
  if (f.keep && !f.oversized) {
    out += f.held;
    out += IAC;
    out += SE;
  }
  f.keep = false;
  f.oversized = false;
  f.length = 0;
  f.held.clear();
}

// The byte after an IAC outside a subnegotiation.
void command(SubnegotiationFilter& f, uint8_t b, std::string& out) {
  if (b == TELNET_SB) {
    f.state = State::sb_option;
    return;
  }
  out += IAC;
  out += static_cast<char>(b);
  f.state = takes_option(b) ? State::option : State::data;
}

}  // namespace

size_t filter_subnegotiations(SubnegotiationFilter& f, const uint8_t* in, size_t n, TelnetPieces& pieces) {
  size_t grown = 0;
  std::string out;  // for libtelnet: handed on before the next data run and at the end
  auto hand_on = [&] {
    if (out.empty()) return;
    pieces.telnet(out.data(), out.size());
    out.clear();
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    char c = static_cast<char>(b);
    switch (f.state) {
      case State::data: {
        // Plain data goes on in runs, up to the next IAC.
        const void* iac = std::memchr(in + i, TELNET_IAC, n - i);
        size_t end = iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - in) : n;
        if (end > i) {
          hand_on();
          pieces.data(in + i, end - i);
        }
        if (end < n) f.state = State::command;
        i = end;
        break;
      }
      case State::command: command(f, b, out); break;
      case State::option:
        out += c;
        f.state = State::data;
        break;
      case State::sb_option:
        f.keep = b == TELNET_TELOPT_TTYPE;
        if (f.keep) f.held.assign({IAC, SB});
        grown += add(f, &c, 1);
        f.state = State::sb_data;
        break;
      case State::sb_data: {
        const void* iac = std::memchr(in + i, TELNET_IAC, n - i);
        size_t end = iac ? static_cast<size_t>(static_cast<const uint8_t*>(iac) - in) : n;
        grown += add(f, reinterpret_cast<const char*>(in + i), end - i);
        if (end < n) f.state = State::sb_command;
        i = end;
        break;
      }
      case State::sb_command:
        if (b == TELNET_IAC) {
          const char pair[] = {IAC, IAC};
          grown += add(f, pair, 2);
          f.state = State::sb_data;
        } else {
          finish(f, out);
          if (b == TELNET_SE)
            f.state = State::data;
          else
            command(f, b, out);  // the command that cut the subnegotiation short
        }
        break;
    }
  }
  hand_on();
  return grown;
}

}  // namespace kernel
