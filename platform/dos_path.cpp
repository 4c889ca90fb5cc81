// DOS file names to Linux paths, matching each component without regard
// to letter case.
#include "platform/dos_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring case; empty when none.
// (A directory that cannot be listed: the name in lower or upper case.)
// With several, the first in byte order, so the answer never depends on
// the directory's order.
std::string find_blind(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    // A directory that may be passed through but not listed (a door's box
    // has the data directory so): the name in lower case, then in upper.
    for (bool low : {true, false}) {
      std::string cased = name;
      for (char& c : cased)
        c = static_cast<char>(low ? std::tolower(static_cast<unsigned char>(c))
                                  : std::toupper(static_cast<unsigned char>(c)));
      if (exists(dir + cased)) return cased;
    }
    return {};
  }
  std::string best;
  while (dirent* e = ::readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      std::string found = e->d_name;
      if (best.empty() || found < best) best = found;
    }
  }
  ::closedir(d);
  return best;
}

}  // namespace

std::string dos_path(const std::string& dos_name, std::string* error) {
  if (error) error->clear();
  std::string name = dos_name;
  std::string base;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    std::string var = std::string("CORVANE_DRIVE_") + letter;
    const char* mapped = std::getenv(var.c_str());
    if (!mapped || !*mapped) {
      if (error) *error = std::string("drive ") + letter + ": is not mapped (set " + var + ")";
      return {};
    }
    base = mapped;
    name = name.substr(2);
    // "C:NAME" and "C:\NAME" both start at the mapped directory.
    while (!name.empty() && (name[0] == '\\' || name[0] == '/')) name.erase(0, 1);
    if (base.back() != '/') base += '/';
  }
  for (char& c : name)
    if (c == '\\') c = '/';

  std::string path = base;
  if (path.empty() && !name.empty() && name[0] == '/') path = "/";
  bool trailing = !name.empty() && name.back() == '/';

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (slash > start) parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }

  bool searching = true;  // false once a component is missing: nothing below it exists
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string dir = path;
    std::string chosen = part;
    if (searching && part != "." && part != "..") {
      std::string direct = dir + part;
      if (!exists(direct)) {
        std::string found = find_blind(dir, part);
        if (found.empty())
          searching = false;
        else
          chosen = found;
      }
    }
    path += chosen;
    if (i + 1 < parts.size() || trailing) path += '/';
  }
  if (path.empty() && !base.empty()) path = base;
  return path;
}

}  // namespace platform
