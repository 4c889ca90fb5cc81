// pellomir - the link: resident task of the BBS line cabled to the host PC.
//   pellomir <line> <verbose>
#include <csignal>
#include <cstdio>

#include "link/link_state.h"
#include "link/resident.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!pellomir::read_link_arguments(argc, argv)) {
    std::fprintf(stderr, "usage: pellomir <line> <verbose>\n");
    return 0;
  }
  pellomir::run_link();
  return 0;
}
