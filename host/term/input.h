// Keys from the local keyboard and the port, the caller's time account,
// and the input forms every screen uses.
#pragma once
#include <cstdint>

namespace host {

extern bool echo_off;
// echo_off clear, and no out-of-time announcement made (test fixtures).
void reset_input();

uint8_t get_key();
bool key_ready();
bool wait_key();
bool ask_yes_no();
void input_line(char* buffer, uint16_t max);

}  // namespace host
