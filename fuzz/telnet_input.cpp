// The kernel's telnet input: what a caller's client sends, with its
// subnegotiations sorted out by the kernel's filter, its plain data runs
// taken as they are and the rest decoded by libtelnet
// with the options the kernel's caller lines offer (WILL ECHO, WILL SGA, DO
// SGA, WILL and DO BINARY, and DO TTYPE when the BBS asks for the terminal
// type), its data turned from UTF-8 into CP437 on a UTF-8 line and passed
// through the kernel's line-end filter. The first byte chooses:
//   bits 0-5  the bytes are cut into reads of 1 + this many bytes
//   bit 6     a UTF-8 line (else CP437)
//   bit 7     the terminal type is asked for
// and the second the filter's longest subnegotiation (0: the kernel's, else
// that many bytes, so that short inputs hold oversized ones).
// The line's input must not depend on the cuts, and no LF may reach it (CR
// LF, CR NUL, a bare CR and a bare LF are each one CR; a NUL after a bare LF
// is a byte of its own). The line gets exactly the data of the stream as a
// plain reading of telnet finds it, so no byte of a subnegotiation,
// however long and whether or not it ends, ever becomes input. Any CP437
// text the kernel sends a UTF-8 caller reads back as the same bytes.
#include <cstddef>
#include <cstdio>

#include <libtelnet.h>

#include <memory>
#include <string>

#include "fuzz/harness.h"
#include "kernel/filters/charset.h"
#include "kernel/filters/line_ends.h"
#include "kernel/filters/subnegotiations.h"

namespace {

// The option tables of the kernel's caller lines.
const telnet_telopt_t CALLER_OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
const telnet_telopt_t CALLER_OPTIONS_WITH_TTYPE[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

struct Caller {
  bool utf8 = false;
  bool ask_type = false;
  kernel::Utf8Decoder decoder;
  kernel::LineEndFilter filter;
  std::string terminal_type;
  std::string line;      // what reaches the line's input
  std::string replies;   // what goes back to the client
  size_t oversized = 0;  // subnegotiations the filter found too long
  bool error = false;
};

// Data, from libtelnet or straight from the filter.
void caller_data(Caller& c, const uint8_t* data, size_t n) {
  const size_t given = n;
  // Exactly the room the decoder is promised (n + 1), on the heap, so a
  // byte more is seen.
  std::unique_ptr<uint8_t[]> decoded;
  if (c.utf8) {
    decoded = std::make_unique<uint8_t[]>(n + 1);
    n = kernel::decode_utf8(c.decoder, data, n, decoded.get());
    FUZZ_CHECK(n <= given + 1);
    data = decoded.get();
  }
  auto filtered = std::make_unique<uint8_t[]>(n + 1);
  size_t k = kernel::filter_line_ends(c.filter, data, n, filtered.get());
  FUZZ_CHECK(k <= n);
  c.line.append(reinterpret_cast<const char*>(filtered.get()), k);
}

void on_event(telnet_t* telnet, telnet_event_t* ev, void* user) {
  Caller& c = *static_cast<Caller*>(user);
  switch (ev->type) {
    case TELNET_EV_DATA: caller_data(c, reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size); break;
    case TELNET_EV_WILL:
      if (c.ask_type && ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet);
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name != nullptr) {
        c.terminal_type = ev->ttype.name;
        (void)kernel::cp437_terminal_type(c.terminal_type);
      }
      break;
    case TELNET_EV_SEND: c.replies.append(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_ERROR: c.error = true; break;
    default: break;
  }
}

// The caller's bytes fed in reads of `step` bytes (0: all at once), each
// through the subnegotiation filter and then libtelnet, as the kernel's
// caller port reads them.
Caller run(const uint8_t* data, size_t size, size_t step, bool utf8, bool ask_type, size_t limit) {
  Caller c;
  c.utf8 = utf8;
  c.ask_type = ask_type;
  telnet_t* t = telnet_init(ask_type ? CALLER_OPTIONS_WITH_TTYPE : CALLER_OPTIONS, on_event, 0, &c);
  FUZZ_CHECK(t != nullptr);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_BINARY);
  if (ask_type) telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_TTYPE);
  kernel::SubnegotiationFilter filter;
  filter.limit = limit;
  // Plain data runs skip libtelnet, as on the kernel's caller port.
  struct Pieces : kernel::TelnetPieces {
    Caller* c = nullptr;
    telnet_t* t = nullptr;
    void data(const uint8_t* bytes, size_t n) override {
      FUZZ_CHECK(n > 0);
      caller_data(*c, bytes, n);
    }
    void telnet(const char* bytes, size_t n) override {
      FUZZ_CHECK(n > 0);
      telnet_recv(t, bytes, n);
    }
  } pieces;
  pieces.c = &c;
  pieces.t = t;
  if (step == 0) step = size;
  for (size_t at = 0; at < size && !c.error; at += step) {
    size_t n = size - at < step ? size - at : step;
    c.oversized += kernel::filter_subnegotiations(filter, data + at, n, pieces);
  }
  telnet_free(t);
  return c;
}

// The data of a telnet stream read plainly, apart from the kernel's code:
// everything but the commands, negotiations and subnegotiations, IAC IAC
// as one 0xFF. Inside a subnegotiation IAC IAC is its byte, IAC SE its end,
// and IAC with anything else ends it and is that command.
std::string telnet_data(const uint8_t* p, size_t n) {
  enum { DATA, COMMAND, OPTION, SB_OPTION, SB, SB_COMMAND } state = DATA;
  auto after_iac = [](uint8_t b) {
    if (b == TELNET_SB) return SB_OPTION;
    if (b == TELNET_WILL || b == TELNET_WONT || b == TELNET_DO || b == TELNET_DONT) return OPTION;
    return DATA;
  };
  std::string data;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    switch (state) {
      case DATA:
        if (b == TELNET_IAC)
          state = COMMAND;
        else
          data += static_cast<char>(b);
        break;
      case COMMAND:
        if (b == TELNET_IAC) data += static_cast<char>(b);
        state = b == TELNET_IAC ? DATA : after_iac(b);
        break;
      case OPTION: state = DATA; break;
      case SB_OPTION: state = SB; break;
      case SB:
        if (b == TELNET_IAC) state = SB_COMMAND;
        break;
      case SB_COMMAND: state = b == TELNET_SE ? DATA : b == TELNET_IAC ? SB : after_iac(b); break;
    }
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step = 1 + (data[0] & 0x3F);
  const bool utf8 = (data[0] & 0x40) != 0;
  const bool ask_type = (data[0] & 0x80) != 0;
  const size_t limit = data[1] == 0 ? kernel::MAX_SUBNEGOTIATION : data[1];
  data += 2;
  size -= 2;

  Caller whole = run(data, size, 0, utf8, ask_type, limit);
  Caller cut = run(data, size, step, utf8, ask_type, limit);

  if (!whole.error && !cut.error) {
    FUZZ_CHECK(whole.line == cut.line);
    FUZZ_CHECK(whole.replies == cut.replies);
    FUZZ_CHECK(whole.oversized == cut.oversized);
    // The line gets the stream's data and nothing else.
    std::string plain = telnet_data(data, size);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(plain.data());
    size_t n = plain.size();
    auto decoded = std::make_unique<uint8_t[]>(n + 1);
    if (utf8) {
      kernel::Utf8Decoder decoder;
      n = kernel::decode_utf8(decoder, p, n, decoded.get());
      p = decoded.get();
    }
    auto want = std::make_unique<uint8_t[]>(n + 1);
    kernel::LineEndFilter line_ends;
    size_t k = kernel::filter_line_ends(line_ends, p, n, want.get());
    FUZZ_CHECK(whole.line == std::string(reinterpret_cast<const char*>(want.get()), k));
  }
  for (const Caller* c : {&whole, &cut}) {
    FUZZ_CHECK(c->line.size() <= size);
    FUZZ_CHECK(c->line.find('\n') == std::string::npos);
  }

  // CP437 to a UTF-8 caller and back, in the same cuts.
  kernel::Utf8Encoder encoder;
  std::string sent;
  for (size_t at = 0; at < size; at += step)
    kernel::encode_utf8(encoder, data + at, size - at < step ? size - at : step, sent);
  kernel::Utf8Decoder decoder;
  auto back = std::make_unique<uint8_t[]>(sent.size() + 1);
  size_t n = kernel::decode_utf8(decoder, reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), back.get());
  FUZZ_CHECK(std::string(reinterpret_cast<const char*>(back.get()), n) ==
             std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
