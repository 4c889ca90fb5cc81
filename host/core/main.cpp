// corvane: the door host.
#include "host/core/startup.h"

int main(int argc, char** argv) { return host::corvane_main(argc, argv); }
