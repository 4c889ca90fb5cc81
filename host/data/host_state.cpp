// The host settings and session state, and the clock text.
#include "host/data/host_state.h"

#include <cstdint>
#include <cstdio>

#include "platform/clock.h"

namespace host {

// Holds the settings and session values that other parts of the host read and set, with their
// starting values, and writes clock times into one static text buffer.
int16_t comport = -1;
uint32_t baud = 0;
int16_t node = 1;
char system_password[30];
records::ConfigRecord config;
bool desqview = false;
bool local_mode = false;

bool in_session = false;
int16_t current_menu_set = 1;
int32_t last_tick = 0;

const char* time_string() { return time_string_at(platform::clock().now()); }

const char* time_string_at(int64_t seconds) {
  static char text[32];
  platform::LocalTime t = platform::clock().local_time_at(seconds);
  // The hour stays on the 24-hour count: 13:05:09 gives "13:05:09 pm".
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d %s", t.hour, t.minute, t.second, t.hour < 12 ? "am" : "pm");
  return text;
}

}  // namespace host
