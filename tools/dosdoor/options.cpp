// dosdoor's command line and its DOSBox configuration.
#include "tools/dosdoor/options.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dosdoor {

namespace {

// Bytes that would end a line of the configuration file or break the
// quotes around a directory.
bool plain_text(const std::string& s, bool quotes_allowed) {
  // The bytes are read as unsigned because a plain char may be signed: 0x80 to 0xFF, as in UTF-8
  // names, would then be negative and fail the test against 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
    if (!quotes_allowed && c == '"') return false;
  }
  return true;
}

// `dir` made absolute; false when it is not a directory.
bool absolute_dir(const std::string& dir, std::string& out) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  // Links and ".." are resolved here. A path that does not exist is no error for weakly_canonical,
  // so the directory test below is what refuses it. `out` is written only on success.
  if (!ec) p = std::filesystem::weakly_canonical(p, ec);
  if (ec || !std::filesystem::is_directory(p, ec)) return false;
  out = p.string();
  return true;
}

// Digits only, so a sign, a blank or a suffix is refused; eight digits at most keep strtol from
// overflowing. "00000100" passes as 100. `cycles` keeps its old value on failure.
bool parse_cycles(const std::string& text, int& cycles) {
  if (text.empty() || text.size() > 8) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < MIN_CYCLES || n > MAX_CYCLES) return false;
  cycles = static_cast<int>(n);
  return true;
}

bool parse_drive(const std::string& text, Options& out, std::string& error) {
  // The shortest drive is one character of directory, as in "D=x"; "D=" is refused here.
  if (text.size() < 3 || text[1] != '=') {
    error = "--drive wants LETTER=DIR, not \"" + text + "\"";
    return false;
  }
  // Upper case comes before the range and duplicate tests, so "d=/a" after "D=/b" counts as given
  // twice. The other functions compare letters directly and rely on this.
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // DOSBox keeps Z: for its own programs, so the range stops at Y.
  if (letter < 'C' || letter > 'Y') {
    error = std::string("--drive: the letter must be C to Y, not ") + text[0];
    return false;
  }
  for (const Drive& d : out.drives) {
    if (d.letter == letter) {
      error = std::string("--drive: ") + letter + ": is given twice";
      return false;
    }
  }
  std::string dir = text.substr(2);
  // dosbox_config writes the directory between double quotes on a mount line, so a quote would end
  // it early and a line break would start a new batch command.
  if (!plain_text(dir, false)) {
    error = std::string("--drive: the directory of ") + letter + ": holds a quote or a control character";
    return false;
  }
  out.drives.push_back({letter, dir});
  return true;
}

}  // namespace

// Options are read up to "--" or the first word that does not begin with "--"; everything after
// belongs to the DOS command, even words that look like options. `out` is reset first and may be
// half filled when false is returned.
bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error) {
  out = Options{};
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--drive" || a == "--cycles" || a == "--node") {
      if (i + 1 >= args.size()) {
        error = a + " wants a value";
        return false;
      }
      // The next argument is taken as the value whatever it looks like, even when it begins with
      // "--".
      const std::string& value = args[++i];
      if (a == "--drive") {
        if (!parse_drive(value, out, error)) return false;
      } else if (a == "--node") {
        if (value.empty() || !plain_text(value, true)) {
          error = "--node wants a directory";
          return false;
        }
        out.node_dir = value;
      } else if (!parse_cycles(value, out.cycles)) {
        error = "--cycles wants a number from " + std::to_string(MIN_CYCLES) + " to " + std::to_string(MAX_CYCLES);
        return false;
      }
      continue;
    }
    if (a.compare(0, 2, "--") == 0) {
      error = "unknown option " + a;
      return false;
    }
    break;  // the DOS command begins
  }
  out.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (out.command.empty() || out.command[0].empty()) {
    error = "no DOS command given";
    return false;
  }
  // Each word is counted with one blank. For DOOR.EXE D:\DOOR.SYS that is 9 + 12 = 21; less the
  // last blank and the 8 of the program's name, 12 remain: the tail with its leading blank, which
  // is what MAX_COMMAND limits.
  size_t length = 0;
  for (const std::string& w : out.command) {
    if (!plain_text(w, true)) {
      error = "the DOS command holds a control character";
      return false;
    }
    length += w.size() + 1;
  }
  if (length - 1 - out.command[0].size() > MAX_COMMAND) {
    error = "the DOS command line is longer than " + std::to_string(MAX_COMMAND) + " characters";
    return false;
  }
  // C: is the door's own directory (the host names it in CORVANE_DOOR_DIR;
  // run by hand, the current directory) and D: the node's directory
  // (CORVANE_NODE_DIR), unless given; C: comes first.
  bool has_c = false, has_d = false;
  for (const Drive& d : out.drives) {
    has_c = has_c || d.letter == 'C';
    has_d = has_d || d.letter == 'D';
  }
  const char* door_dir = std::getenv("CORVANE_DOOR_DIR");
  const char* node_dir = std::getenv("CORVANE_NODE_DIR");
  // An empty variable counts as unset. Directories from the environment have not been through
  // plain_text yet; resolve_drives checks them.
  if (!has_d && node_dir && *node_dir) out.drives.push_back(Drive{'D', node_dir});
  if (!has_c) out.drives.insert(out.drives.begin(), Drive{'C', door_dir && *door_dir ? door_dir : "."});
  // A C: given by --drive may stand anywhere, so it is swapped to the front: D, E, C becomes C, E,
  // D. Only the place of C: is promised.
  for (size_t k = 0; k < out.drives.size(); ++k) {
    if (out.drives[k].letter == 'C' && k != 0) std::swap(out.drives[0], out.drives[k]);
  }
  return true;
}

bool resolve_drives(Options& options, std::string& error) {
  for (Drive& d : options.drives) {
    std::string dir;
    if (!absolute_dir(d.dir, dir)) {
      error = std::string("drive ") + d.letter + ": " + d.dir + " is not a directory";
      return false;
    }
    d.dir = dir;
    // Checked again after resolving, since a link's target or the current directory can bring in
    // characters that the argument did not have.
    if (!plain_text(d.dir, false)) {
      error = std::string("drive ") + d.letter + ": " + d.dir + " holds a quote or a control character";
      return false;
    }
  }
  if (!options.node_dir.empty()) {
    std::string dir;
    if (!absolute_dir(options.node_dir, dir)) {
      error = "--node: " + options.node_dir + " is not a directory";
      return false;
    }
    options.node_dir = dir;
    return true;
  }
  // The search starts after the program's own name and needs the drives resolved above, because
  // host_path builds on their directories. With D: on /srv/node1, the word D:\DOOR.SYS gives
  // /srv/node1. When no word fits, node_dir stays empty.
  for (size_t i = 1; i < options.command.size(); ++i) {
    // A DOS path (a drive, or a directory in it), not a bare word.
    const std::string& word = options.command[i];
    if (word.find_first_of(":\\") == std::string::npos) continue;
    std::string found = host_path(options, word);
    std::error_code ec;
    if (!found.empty() && std::filesystem::is_regular_file(found, ec)) {
      options.node_dir = std::filesystem::path(found).parent_path().string();
      break;
    }
  }
  return true;
}

// Walks the path one name at a time from the drive's directory and returns it in the host's own
// spelling. X:FOO is treated like X:\FOO.
std::string host_path(const Options& options, const std::string& dos_name) {
  namespace fs = std::filesystem;
  std::string rest = dos_name;
  char letter = 'C';
  if (rest.size() >= 2 && rest[1] == ':') {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest = rest.substr(2);
  }
  const Drive* drive = nullptr;
  for (const Drive& d : options.drives)
    if (d.letter == letter) drive = &d;
  // A bare "D:" yields nothing, while "D:\" has only empty names and yields the drive's directory
  // itself.
  if (drive == nullptr || rest.empty()) return "";
  // DOS runs the door in the root of C: and of every other drive.
  fs::path at = drive->dir;
  size_t from = 0;
  while (from <= rest.size()) {
    size_t end = rest.find_first_of("\\/", from);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(from, end - from);
    from = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return "";  // never above the drive's directory
    std::error_code ec;
    // The exact spelling wins when several names differ only in case; otherwise the first match in
    // directory order is taken.
    if (fs::exists(at / name, ec)) {
      at /= name;
      continue;
    }
    fs::path match;
    // If `at` is a plain file or cannot be read, `ec` is set, the loop does not run and the empty
    // match ends the search.
    for (fs::directory_iterator it(at, ec), end_it; !ec && it != end_it; it.increment(ec)) {
      if (strcasecmp(it->path().filename().c_str(), name.c_str()) == 0) {
        match = it->path();
        break;
      }
    }
    if (match.empty()) return "";
    at = match;
  }
  return at.string();
}

// Searches from the top, away from the letters usually given: Y when it is free, W when Y and X
// are taken.
char own_drive(const Options& options) {
  for (char letter = 'Y'; letter >= 'D'; --letter) {
    bool taken = false;
    for (const Drive& d : options.drives) taken = taken || d.letter == letter;
    if (!taken) return letter;
  }
  return 0;  // cannot happen: at most 22 drives are C to Y, one is C
}

std::string dosbox_config(const Options& options, uint16_t port, const std::string& own_dir) {
  std::string c;
  c += "# Written by dosdoor for one door run.\n";
  c += "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\nwaitonerror=false\n";
  c += "[dosbox]\nmachine=svga_s3\nmemsize=16\n";
  c += "[render]\nframeskip=10\n";
  c += "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed " + std::to_string(options.cycles) + "\n";
  c += "[mixer]\nnosound=true\n";
  c += "[midi]\nmpu401=none\nmididevice=none\n";
  c += "[sblaster]\nsbtype=none\n";
  c += "[gus]\ngus=false\n";
  c += "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n";
  c += "[joystick]\njoysticktype=none\n";
  // transparent: no line signals in the byte stream, so 0xFF is a byte
  // like any other; txdelay 0: each byte leaves when the UART sends it.
  c += "[serial]\nserial1=nullmodem server:127.0.0.1 port:" + std::to_string(port) +
       " transparent:1 txdelay:0\nserial2=disabled\nserial3=disabled\nserial4=disabled\n";
  c += "[dos]\nxms=true\nems=true\numb=true\n";
  c += "[ipx]\nipx=false\n";
  // The lines from here on run in order as a batch file, so the mounts must precede every program
  // started from those drives.
  c += "[autoexec]\n@echo off\n";
  for (const Drive& d : options.drives) c += std::string("mount ") + d.letter + " \"" + d.dir + "\"\n";
  char own = own_drive(options);
  c += std::string("mount ") + own + " \"" + own_dir + "\"\n";
  // File sharing first: the FOSSIL driver is the last program before the
  // door, which is how DOOREND knows whether the door ran.
  c += std::string(1, own) + ":\\" + SHARE_PROGRAM + " " + own + "\n";
  c += std::string(1, own) + ":\\" + FOSSIL_PROGRAM + " " + std::to_string(LINE_RATE) + "\n";
  // The door starts in the root of C:, which host_path assumes for names without a drive.
  c += "C:\ncd \\\n";
  std::string line;
  // Words are joined by single blanks without quoting, so an argument that holds a blank reaches
  // DOS as two.
  for (const std::string& w : options.command) line += (line.empty() ? "" : " ") + w;
  // A batch file started without call would not return here, and neither the end program nor exit
  // would run.
  c += "call " + line + "\n";
  c += std::string(1, own) + ":\\" + END_PROGRAM + " " + own + ":\\" + END_FILE + "\n";
  c += "exit\n";
  return c;
}

}  // namespace dosdoor
