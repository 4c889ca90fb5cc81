// command-processor: what COMSPEC names when the environment sets none.
//
//   command-processor /C WORD ARGS...   run one command and exit with its status
//   command-processor                   an interactive shell
//
// The first word is found without regard to letter case, in the current
// directory first, then in PATH. Batch files and scripts (.BAT, .SH, or
// not executable) run with /bin/sh, programs directly; the other words are
// their arguments. A missing program: "Bad command or file name" and
// status 1. "COMMAND.COM > GATE1 < GATE1" is the sysop's shell, run on the
// terminal the command processor was given (the pseudo-terminal joined to
// the port when the host starts it).
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command_lookup.h"

namespace {

[[noreturn]] void exec_or_die(const std::string& path, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  fprintf(stderr, "%s: %s\n", path.c_str(), strerror(errno));
  exit(errno == ENOENT ? 127 : 126);
}

[[noreturn]] void interactive_shell() {
  const char* shell = getenv("SHELL");
  std::string path = shell && *shell ? shell : "/bin/sh";
  exec_or_die(path, {path, "-i"});
}

// A script run by /bin/sh. DOS batch files end their lines in CR LF; the
// CRs would reach the commands, so such a file is given to the shell as
// text without them.
[[noreturn]] void run_script(const std::string& path, const std::vector<std::string>& words) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string body = text.str();
  std::vector<std::string> args;
  if (body.find('\r') != std::string::npos) {
    std::string clean;
    for (char c : body)
      if (c != '\r') clean += c;
    args = {"/bin/sh", "-c", clean, path};
  } else {
    args = {"/bin/sh", path};
  }
  for (size_t i = 1; i < words.size(); ++i) args.push_back(words[i]);
  exec_or_die("/bin/sh", args);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  bool have_c = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!have_c) {
      if (strncasecmp(a.c_str(), "/C", 2) == 0) {
        have_c = true;
        a = a.substr(2);  // "/CDOOR.BAT" names the command too
        if (a.empty()) continue;
      } else {
        continue;  // other switches of the DOS command processor mean nothing here
      }
    }
    if (!a.empty()) words.push_back(a);
  }
  if (!have_c) interactive_shell();
  if (words.empty()) return 0;
  if (platform::is_shell_command(words)) {
    // The shell's prompt and messages go to standard error: on GATE1 they
    // belong to the caller too.
    if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
      fprintf(stderr, "command-processor: cannot join standard error to the terminal: %s\n", strerror(errno));
    interactive_shell();
  }

  const char* path_var = getenv("PATH");
  std::string program = platform::find_command(words[0], path_var ? path_var : "");
  if (program.empty()) {
    fputs("Bad command or file name\n", stdout);
    fflush(stdout);
    return 1;
  }
  if (platform::runs_with_shell(program)) run_script(program, words);
  std::vector<std::string> args = words;
  args[0] = program;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  execv(program.c_str(), cargv.data());
  if (errno == ENOEXEC) run_script(program, words);  // a script without #!
  fprintf(stderr, "%s: %s\n", program.c_str(), strerror(errno));
  return 1;
}
