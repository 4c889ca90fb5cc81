// Framing of data and line state on the tcp cable.
#include "platform/line_framing.h"

namespace platform {

// Appends to what `out` already holds: 41 FF 42 goes out as 41 FF FF 42.
void encode_data(const uint8_t* data, size_t size, std::string& out) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == LINE_ESCAPE) out.push_back(static_cast<char>(LINE_ESCAPE));
    out.push_back(static_cast<char>(data[i]));
  }
}

std::string encode_state(uint8_t outputs) {
  std::string s;
  s.push_back(static_cast<char>(LINE_ESCAPE));
  // The mask keeps this byte at 07 or below; an FF here would be decoded as data.
  s.push_back(static_cast<char>(outputs & (LINE_RTS | LINE_DTR | LINE_BREAK)));
  return s;
}

// Outputs 05h give "RTS break".
std::string line_state_text(uint8_t outputs) {
  std::string s;
  if (outputs & LINE_RTS) s += "RTS";
  if (outputs & LINE_DTR) s += s.empty() ? "DTR" : " DTR";
  if (outputs & LINE_BREAK) s += s.empty() ? "break" : " break";
  return s.empty() ? "none" : s;
}

}  // namespace platform
