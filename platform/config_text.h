// The words of a `name value` settings file, shared by the kernel's
// --config reader and corvane-run's corvane.conf reader. Header only, in the
// wire library.
//
//   config_trim    - the text without its leading and trailing blanks, tabs, CRs
//   config_number  - a whole decimal number from low to high; false for
//                    anything else (empty, a sign alone, trailing text, overflow)
//   config_line    - one line's name and value ("name value", "name = value",
//                    the value in double quotes or not); false for a blank
//                    line or a comment (#)
#pragma once
#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

inline std::string config_trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

inline bool config_number(const std::string& text, long low, long high, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

inline bool config_line(const std::string& line, std::string& name, std::string& value) {
  std::string text = config_trim(line);
  if (text.empty() || text[0] == '#') return false;
  size_t gap = text.find_first_of(" \t=");
  name = text.substr(0, gap);
  value = gap == std::string::npos ? "" : config_trim(text.substr(gap));
  if (!value.empty() && value[0] == '=') value = config_trim(value.substr(1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return true;
}

}  // namespace platform
