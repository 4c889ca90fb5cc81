// dosdoor's command line and the DOSBox configuration made from it.
//
//   parse_options  - the arguments after the program's name:
//                    [--drive X=DIR]... [--cycles N] [--node DIR] [--]
//                    DOS-COMMAND...; false with the reason. Drive
//                    directories are taken as given (resolve_drives makes
//                    them absolute and checks them); unless given, C: is the
//                    door's own directory (CORVANE_DOOR_DIR, else the
//                    current directory) and D: the node's (CORVANE_NODE_DIR,
//                    when set).
//   resolve_drives - every drive's directory, and the node's, made absolute
//                    and checked to be a directory; false with the reason.
//                    Without --node the node's directory is the one that
//                    holds the first file the DOS command names on a mounted
//                    drive (the drop file: D:\DOOR.SYS), when one does.
//   host_path      - the file or directory on this machine that a DOS path
//                    of the command names (X:\..., X:..., or relative to
//                    C:\), each name matched without regard to case; empty
//                    when it is not on a mounted drive or does not exist
//   own_drive      - the letter dosdoor mounts its own files on: the
//                    highest of D to Y that no --drive takes
//   dosbox_config  - the whole configuration file: no window, no sound,
//                    serial1 a null-modem line to 127.0.0.1:port that
//                    passes every byte unchanged, the drives mounted, file
//                    sharing and the FOSSIL driver loaded, the command run, the door's end
//                    noted, and DOSBox closed
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dosdoor {

constexpr int DEFAULT_CYCLES = 20000;
constexpr int MIN_CYCLES = 100;
constexpr int MAX_CYCLES = 1000000;
// A DOS command tail (the blank after the name and the arguments) holds at
// most 126 characters.
constexpr size_t MAX_COMMAND = 126;

// dosdoor's own files on its drive.
constexpr const char* FOSSIL_PROGRAM = "CVFOSSIL.COM";
constexpr const char* END_PROGRAM = "DOOREND.COM";
constexpr const char* SHARE_PROGRAM = "CVSHARE.COM";
constexpr const char* END_FILE = "DOOREND.DAT";
// The bit rate the FOSSIL driver sets the line to before the door runs.
constexpr int LINE_RATE = 115200;

struct Drive {
  char letter;      // upper case
  std::string dir;  // on this machine
};

struct Options {
  std::vector<Drive> drives;  // C: first
  int cycles = DEFAULT_CYCLES;
  // The node's directory on this machine (where the drop file lies, and
  // dosdoor's private directory of the run); empty when none is known.
  std::string node_dir;
  std::vector<std::string> command;
};

bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error);
bool resolve_drives(Options& options, std::string& error);
std::string host_path(const Options& options, const std::string& dos_name);
char own_drive(const Options& options);
std::string dosbox_config(const Options& options, uint16_t port, const std::string& own_dir);

}  // namespace dosdoor
