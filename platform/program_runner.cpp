// Starting programs: the console kind inherits the terminal; the joined
// kind runs on a pseudo-terminal relayed to the port.
#include "platform/program_runner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace platform {
namespace {

class RealSpawner : public Spawner {
 public:
  int run_and_wait(const std::vector<std::string>& argv, bool) override {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }
};

}  // namespace

Spawner& real_spawner() {
  static RealSpawner* s = new RealSpawner;
  return *s;
}

}  // namespace platform
