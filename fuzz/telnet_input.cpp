// The kernel's telnet input: what a caller's client sends, decoded by
// libtelnet with the options the kernel's caller lines offer (WILL ECHO,
// WILL SGA, DO SGA, WILL and DO BINARY, nothing else), and its data through
// the kernel's line-end filter. The first byte says where the bytes are cut
// into reads (one read in 1 + first byte % 64 bytes); the result must not
// depend on the cuts, and no LF may reach the line (CR LF, CR NUL, a bare
// CR and a bare LF are each one CR; a NUL after a bare LF is a byte of its
// own).
#include <cstddef>
#include <cstdio>

#include <libtelnet.h>

#include <string>

#include "fuzz/harness.h"
#include "kernel/line_ends.h"

namespace {

// The option table of the kernel's caller lines.
const telnet_telopt_t CALLER_OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

struct Caller {
  kernel::LineEndFilter filter;
  std::string line;     // what reaches the line's input
  std::string replies;  // what goes back to the client
  bool error = false;
};

void on_event(telnet_t*, telnet_event_t* ev, void* user) {
  Caller& c = *static_cast<Caller*>(user);
  switch (ev->type) {
    case TELNET_EV_DATA: {
      std::string filtered(ev->data.size, '\0');
      size_t n = kernel::filter_line_ends(c.filter, reinterpret_cast<const uint8_t*>(ev->data.buffer),
                                          ev->data.size, reinterpret_cast<uint8_t*>(filtered.data()));
      FUZZ_CHECK(n <= ev->data.size);
      c.line.append(filtered.data(), n);
      break;
    }
    case TELNET_EV_SEND:
      c.replies.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_ERROR:
      c.error = true;
      break;
    default:
      break;
  }
}

// The caller's bytes fed in reads of `step` bytes (0: all at once).
Caller run(const uint8_t* data, size_t size, size_t step) {
  Caller c;
  telnet_t* t = telnet_init(CALLER_OPTIONS, on_event, 0, &c);
  FUZZ_CHECK(t != nullptr);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_BINARY);
  if (step == 0) step = size;
  for (size_t at = 0; at < size && !c.error; at += step) {
    size_t n = size - at < step ? size - at : step;
    telnet_recv(t, reinterpret_cast<const char*>(data + at), n);
  }
  telnet_free(t);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 64;
  ++data;
  --size;

  Caller whole = run(data, size, 0);
  Caller cut = run(data, size, step);

  if (!whole.error && !cut.error) {
    FUZZ_CHECK(whole.line == cut.line);
    FUZZ_CHECK(whole.replies == cut.replies);
  }
  for (const Caller* c : {&whole, &cut}) {
    FUZZ_CHECK(c->line.size() <= size);
    FUZZ_CHECK(c->line.find('\n') == std::string::npos);
  }
  return 0;
}
