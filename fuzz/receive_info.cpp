// receive_caller_info over the fake port: the link answers the host's
// 0xA7 with the input (whatever it holds: the reply byte or not, a block
// with or without its end, noise), and the line drops when the input is
// used up. The first byte chooses the setting:
//   bit 0  a request after a game (in_session set) instead of the first
//   bit 1  the link answers only the first request
//   bit 2  a local key (the second byte) is pressed while the host waits
#include <string>

#include "fuzz/harness.h"
#include "host/data/host_state.h"
#include "host/term/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::HostRun run;
  run.default_config();
  const uint8_t flags = data[0];
  host::in_session = (flags & 1) != 0;
  host::last_tick = static_cast<int32_t>(run.clock.now());
  run.port.reply_once = (flags & 2) != 0;
  if (flags & 4) run.keyboard.keys.push_back(data[1]);
  run.port.reply.assign(reinterpret_cast<const char*>(data + 2), size - 2);

  int result = host::receive_caller_info();

  fuzz::check_caller_terminated(host::caller);
  fuzz::check_caller_clean(host::caller);
  FUZZ_CHECK(!host::echo_off);
  // The caller sees nothing of the exchange: the host sends only requests
  // and, when no reply comes, the end of the bridge. In a session a block
  // that sets TIME: 0 rightly makes the host announce the end of the time.
  if (!host::in_session) {
    const std::string& sent = run.port.sent;
    for (char c : sent) {
      uint8_t b = static_cast<uint8_t>(c);
      FUZZ_CHECK(b == CTRL_INFO_REQUEST || b == CTRL_END);
    }
  }
  bool done_shown = run.console.find("\nTransfer of user information complete......") != std::string::npos;
  FUZZ_CHECK(done_shown == (result == 1));
  fuzz::check_cursor();
  return 0;
}
