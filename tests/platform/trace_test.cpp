// The wire trace of a tcp cable session.
#include "platform/trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <algorithm>
#include <sstream>

#include "platform/tcp_port.h"
#include "tests/platform/cable_client.h"
#include "tests/platform/temp_dir.h"

using namespace platform;

namespace {

// "HH:MM:SS.mmm KIND XX XX  |text|" to "KIND XX XX |text|"; empty when the
// line has another form.
std::string event_of(const std::string& line) {
  const char* shape = "00:00:00.000 ";
  // The stamp and its space fill 13 characters, so a shorter line has no event, and the loop below
  // can index all 13 positions.
  if (line.size() < 13) return {};
  // A '0' in the shape stands for any digit; the colons, the dot and the final space must match as
  // they are.
  for (size_t i = 0; i < 13; ++i) {
    if (shape[i] == '0' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return {};
  }
  // Two spaces come before the text column, while single spaces separate the bytes, so this search
  // can't stop inside the byte list.
  size_t bar = line.find("  |", 13);
  if (bar == std::string::npos || line.back() != '|') return {};
  // From "in 41 FF  |A.|" the head is "in 41 FF", the kind "in" and the bytes " 41 FF", with the
  // leading space kept for the loop below.
  std::string head = line.substr(13, bar - 13);
  size_t space = head.find(' ');
  std::string kind = head.substr(0, space);
  if (kind != "in" && kind != "out" && kind != "state" && kind != "note") return {};
  std::string bytes = space == std::string::npos ? "" : head.substr(space);
  // Each step takes a space and two hex digits. In " 41 F" the second group starts at 3, and 3 + 2
  // reaches the size 5, so the cut-off byte is refused.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    if (bytes[i] != ' ' || i + 2 >= bytes.size() || !isxdigit(static_cast<unsigned char>(bytes[i + 1])) ||
        !isxdigit(static_cast<unsigned char>(bytes[i + 2])) || islower(static_cast<unsigned char>(bytes[i + 1])))
      return {};
  }
  return kind + bytes + " " + line.substr(bar + 2);
}

}  // namespace

TEST(Trace, BytesStatesAndNotesOneLineEach) {
  platform_test::TempDir t;
  // The variable has to be set before the reopen, and the port's block runs between this reopen
  // and the one that follows unsetenv.
  setenv("CORVANE_TRACE", (t / "wire.trace").c_str(), 1);
  trace_reopen();
  {
    std::string error;
    auto p = TcpPort::listen_at("127.0.0.1:0", error);
    p->init();
    platform_test::CableClient c(p->bound_port());
    // At most 40 waits of 50 ms, about two seconds. The client's five bytes go out once, on the
    // second pass: FF 02 becomes the peer's state 02, and the doubled FF arrives as one data byte.
    // The literal is split before the A because A is a hex digit and would extend the escape.
    for (int i = 0; i < 40 && !p->carrier(); ++i) {
      if (i == 1)
        c.send_raw(
            std::string("\xFF\x02"
                        "A\xFF\xFF",
                        5));
      p->wait_input(50, -1);
    }
    // Two printable bytes and two that aren't: the text column shows the last two as dots, giving
    // "Hi..".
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
  while (std::getline(lines, line)) {
    std::string e = event_of(line);
    // A line of another form ends the test here, so stray output in the trace can't pass
    // unnoticed.
    ASSERT_FALSE(e.empty()) << line;
    events.push_back(e);
  }
  // Looks for a whole event anywhere in the trace; the order of events is not checked.
  auto has = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) != events.end(); };
  EXPECT_TRUE(has("state 03 |host RTS DTR|")) << text;
  EXPECT_TRUE(has("state 02 |peer rts DTR|")) << text;
  EXPECT_TRUE(has("state |carrier on|")) << text;
  EXPECT_TRUE(has("in 41 FF |A.|")) << text;
  EXPECT_TRUE(has("out 48 69 0D FF |Hi..|")) << "outgoing bytes before the note share a line\n" << text;
  EXPECT_TRUE(has("note |run program: DOOR.BAT|")) << text;
}
