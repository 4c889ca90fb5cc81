// The wire trace of a tcp cable session.
#include "platform/trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <sstream>

#include "platform/tcp_port.h"
#include "tests/platform/cable_client.h"
#include "tests/platform/temp_dir.h"

using namespace platform;

TEST(Trace, BytesStatesAndNotesOneLineEach) {
  platform_test::TempDir t;
  setenv("CORVANE_TRACE", (t / "wire.trace").c_str(), 1);
  trace_reopen();
  {
    std::string error;
    auto p = TcpPort::listen_at("127.0.0.1:0", error);
    p->init();
    platform_test::CableClient c(p->bound_port());
    for (int i = 0; i < 40 && !p->carrier(); ++i) {
      if (i == 1) c.send_raw(std::string("\xFF\x02" "A\xFF\xFF", 5));
      p->wait_input(50, -1);
    }
    const uint8_t hi[] = {'H', 'i', 0x0D, 0xFF};
    p->write(hi, sizeof hi);
    trace_note("run program: DOOR.BAT");
    uint8_t buf[8];
    p->read_some(buf, sizeof buf);
  }
  unsetenv("CORVANE_TRACE");
  trace_reopen();

  std::string text = t.read("wire.trace");
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> events;
  std::regex form(R"(^\d\d:\d\d:\d\d\.\d\d\d (in|out|state|note)(( [0-9A-F]{2})*)  \|(.*)\|$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    events.push_back(m[1].str() + m[2].str() + " |" + m[4].str() + "|");
  }
  auto has = [&](const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
  };
  EXPECT_TRUE(has("state 03 |host RTS DTR|")) << text;
  EXPECT_TRUE(has("state 02 |peer rts DTR|")) << text;
  EXPECT_TRUE(has("state |carrier on|")) << text;
  EXPECT_TRUE(has("in 41 FF |A.|")) << text;
  EXPECT_TRUE(has("out 48 69 0D FF |Hi..|")) << "outgoing bytes before the note share a line\n" << text;
  EXPECT_TRUE(has("note |run program: DOOR.BAT|")) << text;
}
