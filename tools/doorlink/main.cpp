// doorlink: a door that takes the caller on to a door of another door
// server (tools/doorlink/link.h).
#include <unistd.h>

#include <csignal>
#include <string>

#include "tools/doorlink/link.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a far side that has gone is seen in the write
  doorlink::LinkOptions o;
  std::string error;
  if (!doorlink::parse_arguments(argc - 1, argv + 1, o, error)) return doorlink::say_and_end(o, STDOUT_FILENO, error);
  return doorlink::run_link(o, STDIN_FILENO, STDOUT_FILENO);
}
