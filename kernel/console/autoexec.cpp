/*
 * Chooses a line for each configured startup command from the command's own text and the line
 * table, then logs it and starts it as a task there.
 */
#include "kernel/console/autoexec.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/tasks.h"

namespace kernel {

int autoexec_line(const std::string& command) {
  std::istringstream in(command);
  std::string word;
  in >> word;  // the program
  while (in >> word) {
    if (word.size() >= 2 && (word[0] == '/' || word[0] == '-') && std::toupper(word[1]) == 'C') {
      // For "/C12" atoi reads "12"; a switch naming no valid line is passed over and the search
      // goes on.
      int line = std::atoi(word.c_str() + 2);
      if (valid_line(line)) return line;
    }
  }
  for (const Line& l : lines)
    if (l.host) return l.number;
  return 0;
}

void run_autoexec() {
  for (const std::string& command : settings.autoexec) {
    int line = autoexec_line(command);
    log_line(line, "autoexec: %s", command.c_str());
    start_task(static_cast<uint16_t>(line), command, 0);
  }
}

}  // namespace kernel
