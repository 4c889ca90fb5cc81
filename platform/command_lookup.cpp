// Finding a command's program without regard to letter case.
#include "platform/command_lookup.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/dos_path.h"

namespace platform {
namespace {

// stat follows symbolic links, so a link to a regular file counts, while a directory, a dangling
// link or a path that cannot be read does not.
bool regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with_blind(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// A regular file in `dir` whose name is `name` ignoring case; the exact
// spelling wins, then the first in byte order.
std::string find_in(const std::string& dir, const std::string& name) {
  // Empty for the current directory, so a match there comes back as a bare name, which from_here
  // recognises by its missing slash.
  std::string prefix = dir.empty() || dir == "." ? "" : (dir.back() == '/' ? dir : dir + "/");
  if (regular(prefix + name)) return prefix + name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    std::string found = e->d_name;
    // readdir gives names in no fixed order; keeping the smallest makes the choice repeatable: of
    // Game.bat and GAME.BAT, the second wins because 'A' sorts before 'a'.
    if (regular(prefix + found) && (best.empty() || found < best)) best = found;
  }
  ::closedir(d);
  return best.empty() ? std::string() : prefix + best;
}

// The order is the priority: GAME tries itself, then GAME.BAT, GAME.SH, GAME.COM and GAME.EXE;
// GAME.EXE tries itself, then GAME; GAME.TXT has no second spelling.
std::vector<std::string> spellings(const std::string& word) {
  std::vector<std::string> names{word};
  size_t dot = word.rfind('.');
  if (dot == std::string::npos) {
    for (const char* ext : {".BAT", ".SH", ".COM", ".EXE"}) names.push_back(word + ext);
  } else if (ends_with_blind(word, ".EXE") || ends_with_blind(word, ".COM")) {
    names.push_back(word.substr(0, dot));
  }
  return names;
}

// Every spelling is tried in this directory before the caller moves on, so GAME.EXE in an early
// PATH directory beats a plain GAME in a later one.
std::string find_with_spellings(const std::string& dir, const std::string& word) {
  for (const std::string& name : spellings(word)) {
    std::string found = find_in(dir, name);
    if (!found.empty()) return found;
  }
  return {};
}

// A found name without a directory, run from the current one ("./NAME").
// (insert rather than "./" + name: one copy, and no false -Wrestrict from
// the compiler on the operator.)
std::string from_here(std::string name) {
  if (name.find('/') == std::string::npos) name.insert(0, "./");
  return name;
}

}  // namespace

std::string find_command(const std::string& word, const std::string& path_variable) {
  if (word.empty()) return {};
  if (word.find_first_of("/\\") != std::string::npos ||
      (word.size() >= 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':')) {
    std::string path = dos_path(word);
    if (path.empty()) return {};
    size_t slash = path.rfind('/');
    // For "/GAME" the slash is at 0 and the part before it is empty, which find_in would take as
    // the current directory, hence "/".
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (regular(path)) return path;
    std::string found = find_with_spellings(dir, base);
    return found;
  }
  std::string here = find_with_spellings(".", word);
  if (!here.empty()) return from_here(here);
  size_t start = 0;
  // With <=, an empty last piece still counts: "/bin:" gives "/bin", then "" at start 5, searched
  // as the current directory. An empty variable gives one such pass.
  while (start <= path_variable.size()) {
    size_t colon = path_variable.find(':', start);
    if (colon == std::string::npos) colon = path_variable.size();
    std::string dir = path_variable.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    std::string found = find_with_spellings(dir, word);
    if (!found.empty()) return from_here(found);
    start = colon + 1;
  }
  return {};
}

// The ending is tested first, so a batch file goes to the shell even when its execute bit is set.
bool runs_with_shell(const std::string& path) {
  if (ends_with_blind(path, ".BAT") || ends_with_blind(path, ".SH")) return true;
  return ::access(path.c_str(), X_OK) != 0;
}

bool is_shell_command(const std::vector<std::string>& words) {
  std::string joined;
  // Blanks are dropped and the words run together, so it does not matter how the line was split
  // around > and <.
  for (const std::string& w : words)
    for (char c : w)
      if (c != ' ' && c != '\t') joined += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return joined == "COMMAND.COM>GATE1<GATE1" || joined == "COMMAND>GATE1<GATE1";
}

}  // namespace platform
