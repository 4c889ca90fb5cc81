// This test program doubles as the line tasks of its tests: started by the
// kernel as "<program> --task ROLE ARGS...", it plays one role with the
// real kernel services and writes what it saw to a result file, one
// "key=value" per text line, for the test to check.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace task_roles {

// A role's result file as key -> value.
inline std::map<std::string, std::string> results(const std::string& path) {
  std::map<std::string, std::string> r;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

// Runs the role of argv[0] with the arguments after it; the exit status.
int run_role(int argc, char** argv);

}  // namespace task_roles
