// The caller's name in a drop file, of any of the four kinds a host
// writes, told apart by the file's name (in any letter case):
//
//   CHAIN.TXT        line 2, the alias
//   DORINFO<n>.DEF   line 7, and line 8 after a blank when it holds a last name
//   DOOR.SYS         line 36, the handle (line 10 when 36 is empty)
//   DOOR32.SYS       line 7, the handle
#pragma once
#include <string>

namespace doorlink {

// The longest name sent on (what an rlogin server takes as its user).
constexpr size_t CALLER_NAME_MAX = 64;

// The name read from the bytes of a drop file of this base name; false,
// with `error` in words, when the name is not a drop file's, a line is
// missing, or the name is empty, too long or holds control bytes.
bool name_in_drop_file(const std::string& base_name, const std::string& bytes, std::string& name, std::string& error);

// The same from the file at `path` (at most 64 KiB of it is read).
bool read_drop_file_name(const std::string& path, std::string& name, std::string& error);

}  // namespace doorlink
