// dos_path - the Linux path for a DOS file name. Backslashes become
// slashes; every component is matched case-insensitively against what
// exists (CORVANE.CFG, corvane.cfg and Corvane.Cfg are one file), a missing
// component is kept as written. A drive letter ("C:\...") is refused unless
// CORVANE_DRIVE_<letter> maps it to a directory.
//
//   dos_path - the resolved path; empty with `error` set when refused
#pragma once
#include <string>

namespace platform {

std::string dos_path(const std::string& dos_name, std::string* error = nullptr);

}  // namespace platform
