// command_lookup - how the command processor finds the first word of a
// command line, the way DOS names are found: without regard to letter
// case, in the current directory first, then in each PATH directory.
//
//   find_command     - the path of the program a word names; empty when
//                      none. A word with a slash, backslash or drive goes
//                      through dos_path instead of the search. A word
//                      without an extension also finds WORD.BAT, WORD.SH,
//                      WORD.COM and WORD.EXE; a word ending in .EXE or .COM
//                      also finds the file without it (Linux programs have
//                      no extension).
//   runs_with_shell  - the file is a batch file or script: .BAT, .SH, or
//                      not executable
//   is_shell_command - the command line is "COMMAND.COM > GATE1 < GATE1"
//                      (any case, any blanks): the sysop's shell
#pragma once
#include <string>
#include <vector>

namespace platform {

std::string find_command(const std::string& word, const std::string& path_variable);
bool runs_with_shell(const std::string& path);
bool is_shell_command(const std::vector<std::string>& words);

}  // namespace platform
