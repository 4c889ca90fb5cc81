// Colour markup: the text goes to the caller over the port and into the
// local window; "^0".."^9" pick a colour, "^c" clears the screen.
#include "host/term/markup.h"

#include <cstdarg>
#include <cstdio>

#include "host/data/caller_record.h"
#include "host/data/host_state.h"
#include "host/term/local_screen.h"
#include "host/term/port_driver.h"

namespace host {

// Indexed by the digit after the caret: "^4" sends the fifth entry's ansi to the caller and sets
// its attr for the local window.
const ColorCode color_table[10] = {
    {"\x1b[0m", 0x07},         {"\x1b[0;1;40;34m", 0x09},   {"\x1b[0;1;36;40m", 0x0B}, {"\x1b[0;1;37;40m", 0x0F},
    {"\x1b[0;1;33;40m", 0x0E}, {"\x1b[0;1;5;31;40m", 0x8C}, {"\x1b[0;1;31;40m", 0x04}, {"\x1b[0;34m", 0x01},
    {"\x1b[0;1;30;40m", 0x07}, {"\x1b[0;32;40m", 0x02},
};

const char color_names[10][25] = {
    "OFF", "Bright Blue", "Bright Cyan", "White", "Bright Yellow", "Blinkig Bright Red",
    "Red", "Blue",        "Bright Gray", "Green",
};

namespace {

constexpr size_t MARKUP_BUFFER = 512;
constexpr size_t RAW_BUFFER = 100;

void apply_code(char code) {
  if (code >= '0' && code <= '9') {
    // Without graphics the digit is still consumed, and text_attr keeps its value.
    if (!caller.graphics) return;
    const ColorCode& c = color_table[code - '0'];
    // Sends nothing in local mode, but text_attr below still colours the window.
    send_raw("%s", c.ansi);
    text_attr = c.attr;
  } else if (code == 'c') {
    if (caller.graphics) {
      send_raw("\x1b[2J");
      clear_window();
    } else {
      // The nested call only deepens the gather, so these newlines keep their place among the
      // bytes already collected.
      print_markup("\n\n");
    }
  }
  // Any other character is consumed and shows nothing.
}

}  // namespace

void print_markup(const char* format, ...) {
  char text[MARKUP_BUFFER];
  va_list args;
  va_start(args, format);
  // Formatting comes before the caret scan, so "^%d" with 3 becomes "^3"; with 12 it picks colour
  // 1 and prints "2". Text past 511 characters is cut.
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // Its destructor sends the collected bytes on either way out of the loop.
  PortGather gather;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '^') {
      if (p[1] == '\0') return;  // a trailing caret is dropped
      ++p;
      apply_code(*p);
    } else {
      put_both(static_cast<uint8_t>(*p));
    }
  }
}

void put_both(uint8_t ch) {
  if (ch == 0x07) return;
  put_local(ch);
  if (local_mode) return;
  // put_local already returns to column 0 on LF; the caller's terminal gets an explicit CR first.
  if (ch == 0x0A) port_send(0x0D);
  port_send(ch);
}

void send_raw(const char* format, ...) {
  if (local_mode) return;
  char text[RAW_BUFFER];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // Unlike put_both, this goes through put_remote, so "~" pauses and "{" becomes CR.
  for (const char* p = text; *p != '\0'; ++p) put_remote(static_cast<uint8_t>(*p));
}

}  // namespace host
