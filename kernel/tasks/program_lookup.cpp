/*
 * Turns a command text into a path and an argument list with one scan of the programs directory.
 * find_program keeps two candidates as it goes, one equal to the typed word and one equal once
 * .exe is dropped from both, and takes the first kind if it has one. `out` is written only when
 * the result is found.
 */
#include "kernel/tasks/program_lookup.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace kernel {
namespace {

std::string without_exe(const std::string& name) {
  // A bare ".exe" keeps its name, since cutting it would leave nothing to match.
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
    return name.substr(0, name.size() - 4);
  return name;
}

bool runnable(const std::string& path) {
  struct stat st {};
  // The file type is tested too, because a directory can pass X_OK.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

const char* lookup_result_text(LookupResult r) {
  switch (r) {
    case LookupResult::found: return "found";
    case LookupResult::empty: return "empty command";
    case LookupResult::refused: return "name refused (a path or \"..\")";
    case LookupResult::not_found: return "no such program";
  }
  return "?";
}

LookupResult find_program(const std::string& dir, const std::string& command, ProgramStart& out) {
  std::istringstream words(command);
  std::vector<std::string> argv;
  // Splits at white space only. Quotes are ordinary characters, so a quoted argument with a space
  // in it becomes two words.
  for (std::string w; words >> w;) argv.push_back(w);
  if (argv.empty()) return LookupResult::empty;
  const std::string& word = argv[0];
  if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos ||
      word.find("..") != std::string::npos)
    return LookupResult::refused;

  std::string wanted = without_exe(word);
  std::string exact, stripped;
  // A directory that cannot be opened ends as not_found, like one without a match.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      // With "foo" and "foo.exe" both runnable, "FOO.EXE" picks "foo.exe" here, whichever readdir
      // gives first.
      if (exact.empty() && strcasecmp(name.c_str(), word.c_str()) == 0 && runnable(path)) exact = path;
      if (stripped.empty() && strcasecmp(without_exe(name).c_str(), wanted.c_str()) == 0 && runnable(path))
        stripped = path;
    }
    closedir(d);
  }
  std::string path = exact.empty() ? stripped : exact;
  if (path.empty()) return LookupResult::not_found;
  out.path = path;
  argv[0] = path;
  out.argv = argv;
  return LookupResult::found;
}

}  // namespace kernel
