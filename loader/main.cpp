// tarnwick - the loader: /L loads the link onto a line, /K unloads it, /R
// forwards the caller's request to the first free link.
#include <csignal>

#include "loader/loader.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  loader::run_loader(argc, argv);
  return 0;
}
