/*
 * Plays a task's side of a visit: it waits for the start message, takes the line named there,
 * talks to the caller and gives the line back. run_line_task picks the task by name, and
 * caller_sample goes through the steps using wait_init and send_header. MSG_STOP must go out
 * before the first byte is sent to the line, and MSG_LOADER_DONE comes last.
 */
#include "tests/kernel/line_tasks.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bbs/kernel_message.h"
#include "bbs/kernel_services.h"
#include "records/le.h"

namespace kernel_test {
namespace {

// Drops messages that are too short or of another type and yields between looks, so it returns
// only with a full MSG_INIT.
bbs::InitMessage wait_init() {
  uint8_t raw[bbs::MESSAGE_ROOM] = {};
  for (;;) {
    if (bbs::msg_waiting(bbs::CHANNEL_INIT)) {
      uint16_t n = bbs::msg_receive(bbs::CHANNEL_INIT, raw, sizeof raw);
      if (n >= sizeof(bbs::InitMessage) && n != bbs::MSG_CALL_AGAIN && records::get_u16(raw) == bbs::MSG_INIT) {
        bbs::InitMessage m{};
        std::memcpy(&m, raw, sizeof m);
        return m;
      }
    }
    bbs::yield_task();
  }
}

void send_header(uint16_t channel, uint16_t type, uint16_t line) {
  uint8_t m[4];
  records::put_u16(m, type);
  records::put_u16(m + 2, line);
  bbs::msg_send(channel, m, sizeof m);
}

// caller-sample OUT: takes the caller's line, sends CP437_SAMPLE, answers
// each typed byte with its hex code and, on "q", writes "seen=" and the
// codes to OUT and gives the line back.
int caller_sample(char** argv) {
  bbs::InitMessage init = wait_init();
  uint16_t line = init.line.get_unsigned();
  uint16_t output = init.output_channel.get_unsigned();
  send_header(output, bbs::MSG_STOP, line);
  for (const char* p = CP437_SAMPLE; *p; ++p) bbs::line_send(line, static_cast<uint8_t>(*p));
  std::string seen;
  for (;;) {
    uint8_t b = bbs::line_receive(line);
    char hex[8];
    std::snprintf(hex, sizeof hex, "<%02X>", b);
    seen += hex;
    for (const char* p = hex; *p; ++p) bbs::line_send(line, static_cast<uint8_t>(*p));
    if (b == 'q') break;
  }
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // line is given back.
  std::ofstream(argv[1], std::ios::app) << "seen=" << seen << "\n";
  send_header(output, bbs::MSG_LOADER_DONE, line);
  return 0;
}

}  // namespace

// A name alone is refused with status 2, because caller_sample reads argv[1].
int run_line_task(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[0], "caller-sample") == 0) return caller_sample(argv);
  std::fprintf(stderr, "no such line task\n");
  return 2;
}

}  // namespace kernel_test
