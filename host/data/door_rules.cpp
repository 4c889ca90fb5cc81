// DOORS.CFG and the box each game's door runs in.
#include "host/data/door_rules.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/data/config.h"
#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "platform/command_lookup.h"
#include "platform/dos_path.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// The system's programs and libraries, read and run by every door.
const char* const SYSTEM_DIRS[] = {"/usr", "/lib",  "/lib32", "/lib64", "/libx32",
                                   "/bin", "/sbin", "/etc",   "/opt",   "/proc"};

// The cast to unsigned char is needed because toupper is undefined for negative char values, which
// bytes above 127 can be. parse_door_rules and settings_for both fold names through here, so
// "lord.bat" and "LORD.BAT" meet under one key.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Carriage return counts as blank because door_settings reads the file in binary mode, where CRLF
// line ends keep theirs. Text of blanks alone gives an empty string.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A path made whole and plain (".." and links taken out as far as it exists).
std::string plain_path(const std::string& path) {
  // The error_code overloads report failure here instead of throwing. If the path cannot be made
  // absolute it comes back unchanged; if links cannot be resolved, ".." is still taken out by text
  // alone.
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

// Compares whole path components: the added slash keeps "/srv/bbs2" from counting as beneath
// "/srv/bbs". Both paths should already be plain, since nothing is resolved here.
bool beneath(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (path == dir) return true;
  std::string d = dir.back() == '/' ? dir : dir + "/";
  return path.compare(0, d.size(), d) == 0;
}

// A directory a door may not have as its own: the data directory or one
// above it, the system's, the host's programs'.
bool shared_place(const std::string& dir, const DoorPlaces& places) {
  // The arguments are turned round on purpose: this asks whether the data directory lies within
  // dir. With data in /srv/bbs, both /srv/bbs and /srv are refused, while /srv/bbs/doors/lord
  // passes this test.
  if (dir == "/" || beneath(places.data_dir, dir)) return true;
  for (const char* sys : SYSTEM_DIRS)
    if (beneath(dir, sys)) return true;
  // The search for a second slash tells the top from what is within: "/var" has none and is
  // shared, "/var/doors" has one and is not.
  if (beneath(dir, "/dev") || beneath(dir, "/sys") || beneath(dir, "/tmp") || beneath(dir, "/var") ||
      beneath(dir, "/home") || beneath(dir, "/root") || beneath(dir, "/run"))
    return dir.find('/', 1) == std::string::npos;  // the top itself, not a directory within
  for (const std::string& p : places.program_dirs)
    if (beneath(dir, p)) return true;
  return false;
}

}  // namespace

DoorRules parse_door_rules(const std::string& text, const std::string& base_dir, std::vector<std::string>& problems) {
  DoorRules rules;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  // A bad line is noted in problems and skipped, so the lines after it still take effect. The
  // counter includes blank and comment lines, which keeps reported numbers equal to those in an
  // editor.
  while (std::getline(in, raw)) {
    ++number;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::istringstream words(line);
    std::string game, word;
    words >> game >> word;
    std::string rest;
    // Everything after the second word is one value, so a path may contain spaces without quoting.
    std::getline(words, rest);
    rest = trim(rest);
    auto problem = [&](const std::string& why) {
      problems.push_back("DOORS.CFG line " + std::to_string(number) + ": " + why);
    };
    // The lower-case copy is for matching; word keeps the sysop's spelling for the error message.
    std::string what = word;
    for (char& c : what) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (what.empty()) {
      problem("a game's file name wants a setting after it (read, write, network, unconfined, cpu)");
      continue;
    }
    // Lines for the same game build up in one entry: paths are appended, and a later cpu replaces
    // an earlier one. A line rejected below may leave an entry with default settings, which
    // settings_for answers just like a missing one.
    DoorSettings& s = rules[upper(game)];
    if (what == "read" || what == "write") {
      if (rest.empty()) {
        problem(what + " wants a path");
        continue;
      }
      fs::path p(rest);
      std::string path = p.is_absolute() ? rest : (fs::path(base_dir) / p).string();
      s.paths.push_back({plain_path(path), what == "write" ? platform::BoxAccess::Write : platform::BoxAccess::Read});
    } else if (what == "network" && rest.empty()) {
      s.network = true;
    } else if (what == "unconfined" && rest.empty()) {
      s.unconfined = true;
    } else if (what == "cpu") {
      char* end = nullptr;
      long n = std::strtol(rest.c_str(), &end, 10);
      // Trailing text such as "7200s" leaves end short of the terminator and is refused. A number
      // too big for long is clamped by strtol and then fails the upper limit.
      if (rest.empty() || *end != '\0' || n < 1 || n > 86400) {
        problem("cpu wants a number of seconds from 1 to 86400");
        continue;
      }
      s.cpu_seconds = static_cast<int>(n);
    } else {
      problem("\"" + word + (rest.empty() ? "" : " " + rest) +
              "\" is no setting (read, write, network, unconfined, cpu)");
    }
  }
  return rules;
}

DoorSettings settings_for(const DoorRules& rules, const std::string& filename) {
  auto it = rules.find(upper(trim(filename)));
  return it == rules.end() ? DoorSettings{} : it->second;
}

// Builds the box from its arguments alone, without reading files or environment; game_box gathers
// those. An empty program or node_dir simply adds no path and no variable.
platform::DoorBox door_box(const DoorPlaces& places, const DoorSettings& settings) {
  platform::DoorBox box;
  box.confined = !settings.unconfined;
  box.network = settings.network;
  // Zero means no cpu line was given, so the box keeps its own default limit.
  if (settings.cpu_seconds > 0) box.cpu_seconds = settings.cpu_seconds;
  std::string door_dir;
  if (!places.program.empty()) {
    std::string program = plain_path(places.program);
    std::string dir = fs::path(program).parent_path().string();
    // Write access to the whole directory is granted when the door has it to itself. A game at
    // /srv/bbs/doors/lord/LORD.BAT gets that directory; one lying directly beside GAMES.DAT gets
    // its file, for reading.
    if (!shared_place(dir, places)) {
      door_dir = dir;
      box.paths.push_back({dir, platform::BoxAccess::Write, true});
    } else {
      // A game's file lying among others' files: that file alone.
      box.paths.push_back({program, platform::BoxAccess::Read, false});
    }
  }
  std::string node_dir = places.node_dir.empty() ? "" : plain_path(places.node_dir);
  if (!node_dir.empty()) box.paths.push_back({node_dir, platform::BoxAccess::Write, true});
  for (const char* sys : SYSTEM_DIRS) box.paths.push_back({sys, platform::BoxAccess::Read, false});
  for (const std::string& p : places.program_dirs)
    box.paths.push_back({plain_path(p), platform::BoxAccess::Read, false});
  for (const platform::BoxPath& p : settings.paths) box.paths.push_back(p);
  if (!door_dir.empty()) box.environment.push_back("CORVANE_DOOR_DIR=" + door_dir);
  if (!node_dir.empty()) {
    box.environment.push_back("CORVANE_NODE_DIR=" + node_dir);
    box.environment.push_back("TMPDIR=" + node_dir);
  }
  return box;
}

// For example, a write path and a cpu line give "own dir, NODE<n>, write /srv/bbs/lord-shared, no
// network, cpu 7200s". Unconfined returns early because the other settings would say nothing
// useful beside it.
std::string box_line(const DoorSettings& settings) {
  if (settings.unconfined) return "unconfined";
  std::string s = "own dir, NODE<n>";
  for (const platform::BoxPath& p : settings.paths)
    s += (p.access == platform::BoxAccess::Write ? ", write " : ", read ") + p.path;
  s += settings.network ? ", network" : ", no network";
  if (settings.cpu_seconds > 0) s += ", cpu " + std::to_string(settings.cpu_seconds) + "s";
  return s;
}

// The file is read afresh at each call, so an edit counts from the next one without a restart. A
// file that is missing or cannot be opened gives the defaults, which loosen nothing.
DoorSettings door_settings(const std::string& filename) {
  std::string files_path = field_text(config.files_path);
  std::string rules_file = platform::dos_path(files_path + "DOORS.CFG");
  if (rules_file.empty()) return {};
  std::ifstream in(rules_file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> problems;
  // Relative paths in the rules start from the directory of the resolved file, so if DOORS.CFG is
  // a link, from where its target lies.
  std::string base = fs::path(plain_path(rules_file)).parent_path().string();
  DoorRules rules = parse_door_rules(text.str(), base, problems);
  // Problems are printed for the whole file, whichever game was asked for.
  for (const std::string& p : problems) std::fprintf(stderr, "corvane: node %d: %s\n", node, p.c_str());
  return settings_for(rules, filename);
}

platform::DoorBox game_box(const std::string& filename, const std::string& command_processor) {
  std::string files_path = field_text(config.files_path);
  DoorPlaces places;
  const char* path_var = std::getenv("PATH");
  places.program = platform::find_command(filename, path_var ? path_var : "");
  char node_name[32];
  std::snprintf(node_name, sizeof node_name, "NODE%d", static_cast<int>(node));
  places.node_dir = platform::dos_path(files_path + node_name);
  // GAMES.DAT serves to locate the data directory, which shared_place then keeps from becoming a
  // door's own.
  std::string games = platform::dos_path(files_path + "GAMES.DAT");
  places.data_dir = plain_path(games.empty() ? "." : fs::path(plain_path(games)).parent_path().string());
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) places.program_dirs.push_back(self.parent_path().string());
  // A processor name with a slash is taken as a path; a bare name is looked up through PATH.
  std::string processor = command_processor.find('/') != std::string::npos
                              ? command_processor
                              : platform::find_command(command_processor, path_var ? path_var : "");
  if (!processor.empty()) places.program_dirs.push_back(fs::path(plain_path(processor)).parent_path().string());
  platform::DoorBox box = door_box(places, door_settings(filename));
  const char* want = std::getenv("CORVANE_DOOR_BOX");
  // Only the exact text "require" sets this; an unset variable or another value leaves it false.
  box.required = want != nullptr && std::string(want) == "require";
  return box;
}

void say_door_box_support() {
  std::string note = platform::box_support_note(platform::box_support());
  if (!note.empty()) std::fprintf(stderr, "corvane: node %d: %s\n", node, note.c_str());
}

}  // namespace host
