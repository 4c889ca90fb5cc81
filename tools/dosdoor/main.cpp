// dosdoor - runs a DOS door for the caller on standard input and output,
// under DOSBox with a FOSSIL driver on COM1.
//
//   dosdoor [--drive X=DIR]... [--cycles N] [--] DOS-COMMAND...
//
// tools/dosdoor/README.md describes it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/dosdoor/door_run.h"
#include "tools/dosdoor/options.h"

namespace {

constexpr const char* USAGE = "usage: dosdoor [--drive X=DIR]... [--cycles N] [--] DOS-COMMAND...";

// The directory this program lies in: its DOS programs lie beside it.
std::string own_directory() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  dosdoor::Options options;
  std::string error;
  if (!dosdoor::parse_options(args, options, error) || !dosdoor::resolve_drives(options, error)) {
    std::fprintf(stderr, "dosdoor: %s\n%s\n", error.c_str(), USAGE);
    return dosdoor::refuse(dosdoor::SETUP_TEXT, dosdoor::EXIT_SETUP);
  }
  return dosdoor::run_door(options, own_directory());
}
