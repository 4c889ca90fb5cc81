// The colour markup on any text: print_markup (with a colour argument as
// the host's messages carry one), put_both byte by byte, send_raw, and a
// text file shown with show_file; with and without ANSI graphics and in
// local_mode. What reaches the port is checked against the markup rules.
// The first byte chooses the setting:
//   bit 0  the caller has ANSI graphics
//   bit 1  local_mode (nothing to the port)
//   bits 2-3  0 print_markup, 1 put_both, 2 send_raw, 3 show_file
// the next two bytes are the colour argument (little-endian, signed), and
// the rest is the text.
#include <cstdio>
#include <string>

#include "fuzz/harness.h"
#include "host/core/text_display.h"
#include "host/data/host_state.h"
#include "host/term/markup.h"

namespace {

// What the caller receives for a markup text (after formatting).
std::string expected_markup(const std::string& text, bool graphics) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '^') {
      if (i + 1 == text.size()) break;
      char code = text[++i];
      if (code >= '0' && code <= '9') {
        if (graphics) out += host::color_table[code - '0'].ansi;
      } else if (code == 'c') {
        out += graphics ? "\x1b[2J" : "\r\n\r\n";
      }
      continue;
    }
    if (c == '\a') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The attribute the last colour code leaves, or `before` without one.
uint16_t expected_attr(const std::string& text, bool graphics, uint16_t before) {
  if (!graphics) return before;
  uint16_t attr = before;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '^') continue;
    char code = text[++i];
    if (code >= '0' && code <= '9') attr = host::color_table[code - '0'].attr;
  }
  return attr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::HostRun run;
  run.default_config();
  host::window_top = 1;
  const uint8_t flags = data[0];
  const bool graphics = (flags & 1) != 0;
  host::caller.graphics = graphics ? 1 : 0;
  host::local_mode = (flags & 2) != 0;
  const int mode = (flags >> 2) & 3;
  const int color = static_cast<int16_t>(data[1] | (data[2] << 8));
  const std::string raw(reinterpret_cast<const char*>(data + 3), size - 3);
  // A zero byte ends the text, as it would in the host's own strings.
  const std::string text = raw.substr(0, raw.find('\0'));
  const uint16_t attr_before = host::text_attr;
  const int64_t clock_before = run.clock.monotonic_ms();

  std::string expected;
  switch (mode) {
    case 0: {
      host::print_markup("^%d%s^0", color, text.c_str());
      // Formatted in the 512-byte buffer: at most 511 characters.
      char formatted[512];
      std::snprintf(formatted, sizeof formatted, "^%d%s^0", color, text.c_str());
      expected = expected_markup(formatted, graphics);
      FUZZ_CHECK(host::text_attr == expected_attr(formatted, graphics, attr_before));
      break;
    }
    case 1:
      for (unsigned char c : raw) host::put_both(c);
      for (unsigned char c : raw) {
        if (c == '\a') continue;
        if (c == '\n') expected += '\r';
        expected += static_cast<char>(c);
      }
      FUZZ_CHECK(host::text_attr == attr_before);
      break;
    case 2: {
      host::send_raw("%s", text.c_str());
      // Formatted in the 100-byte buffer; "~" pauses and "{" is CR.
      std::string cut = text.substr(0, 99);
      int tildes = 0;
      for (char c : cut) {
        if (c == '~')
          ++tildes;
        else
          expected += c == '{' ? '\r' : c;
      }
      if (!host::local_mode) FUZZ_CHECK(run.clock.monotonic_ms() - clock_before == 500LL * tildes);
      break;
    }
    case 3: {
      fuzz::write_file("SHOWN.TXT", data + 3, size - 3);
      run.keyboard.type("x");  // the key the host waits for at the end
      host::show_file("SHOWN.TXT");
      FUZZ_CHECK(run.keyboard.keys.empty());
      expected.clear();
      break;
    }
  }
  if (host::local_mode)
    FUZZ_CHECK(run.port.sent.empty());
  else if (mode != 3)
    FUZZ_CHECK(run.port.sent == expected);
  fuzz::check_cursor();
  return 0;
}
