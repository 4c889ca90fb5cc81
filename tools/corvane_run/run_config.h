// run_config - corvane.conf, the one file that describes a whole system:
// the kernel's settings (every name the kernel's --config takes), the door
// host nodes, the working directory and the user it all runs as.
//
// Lines are "name value" (or "name=value"), "#" starts a comment line,
// blank lines are skipped, a value may be quoted. corvane-run's own names:
//
//   home DIR            working directory (default /var/lib/corvane)
//   data DIR            the hosts' data directory, inside home unless absolute (default data)
//   examples DIR        laid into an empty data directory (default: share/corvane/data
//                       beside the programs' directory)
//   user NAME           the user everything runs as when started as root (default corvane)
//   allow-root yes|no   whether that user may be root (default no)
//   log-files yes|no    also append each part's log to kernel.log, node<n>.log in home
//   node N cable=PORT [line=L] [bbs-end=PORT] [peer=ADDR] [secret=S] [baud=B]
//
// Every other name goes to the kernel as it is; the kernel itself says
// whether it knows it (check_kernel_lines in kernel_config.h).
#pragma once
#include <istream>
#include <string>
#include <vector>

namespace corvane_run {

struct NodeConfig {
  int number = 0;            // the host's /N
  int source_line = 0;       // where in the file the node is described
  std::string cable;         // the host's end: tcp:ADDR:PORT (listens) or serial:DEVICE
  std::string bbs_end;       // the kernel's end; a tcp: cable's own address when not given
  int line = -1;             // the kernel's host line; -1: the next one from the top
  std::string peer;          // CORVANE_COM1_PEER: who may dial a tcp: cable besides loopback
  std::string secret;        // the secret both ends of the cable prove they share
  bool made_secret = false;  // the secret was made at this start (none was configured)
  int baud = 38400;
};

// A setting handed to the kernel.
struct KernelSetting {
  int source_line = 0;
  std::string name;
  std::string value;
};

struct RunConfig {
  std::string path;
  std::string home = "/var/lib/corvane";
  std::string data = "data";
  std::string examples;
  std::string user = "corvane";
  int user_line = 0;  // 0: the default
  bool allow_root = false;
  bool log_files = false;
  std::vector<NodeConfig> nodes;
  std::vector<KernelSetting> kernel;  // every other setting, in the file's order
  // What corvane-run itself must know of the kernel's settings: the
  // listeners it binds and the number of lines it lays the nodes on.
  std::string telnet = "127.0.0.1:2323";
  int telnet_line = 0;
  std::string rlogin;
  int rlogin_line = 0;
  int lines = 0;  // 0: four caller lines and one line per node
  int lines_line = 0;

  // The data directory's full path.
  std::string data_path() const { return !data.empty() && data[0] == '/' ? data : home + "/" + data; }
  // The kernel's number of lines, given or made up.
  int line_count() const { return lines > 0 ? lines : 4 + static_cast<int>(nodes.size()); }
};

// Reads the file's text; false with one line ("FILE:LINE: what is wrong")
// at the first bad line.
bool parse_run_config(const std::string& path, std::istream& in, RunConfig& config, std::string& error);
bool read_run_config(const std::string& path, RunConfig& config, std::string& error);

// Lays the nodes on host lines: a node without line= takes the highest
// line not yet taken. False with "FILE:LINE: ..." when a line is taken
// twice or lies outside the kernel's lines.
bool assign_host_lines(RunConfig& config, std::string& error);

}  // namespace corvane_run
