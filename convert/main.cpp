// dataconv: converts GAMES.DAT and CORVANE.CFG in the current directory
// from layout 1.0 to layout 1.5. Takes no arguments; always ends with 0.
#include <csignal>
#include <cstdio>

#include "convert/dataconv.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  int status = convert::run_dataconv(stdout);
  std::fflush(stdout);
  return status;
}
