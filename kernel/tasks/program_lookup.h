// Finding the program of a command text in the programs directory: the
// first word, matched case-blind against the directory's entries, with or
// without .EXE on either side ("TARNWICK.EXE" finds "tarnwick"). A word
// with a slash, a backslash or ".." in it is refused, so nothing outside
// the directory can be named.
#pragma once
#include <string>
#include <vector>

namespace kernel {

enum class LookupResult { found, empty, refused, not_found };

struct ProgramStart {
  std::string path;               // directory + entry
  std::vector<std::string> argv;  // path, then the command's other words
};

LookupResult find_program(const std::string& dir, const std::string& command, ProgramStart& out);
const char* lookup_result_text(LookupResult r);

}  // namespace kernel
