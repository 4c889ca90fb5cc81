/*
 * Turns the text of the configuration into a RunConfig and then gives each node its host line.
 * parse_run_config goes line by line, keeps corvane-run's own settings in fields and queues the
 * other names for the kernel; parse_node takes a node line apart. Parsing stops at the first
 * error, so a RunConfig is complete only after a true return. assign_host_lines comes after
 * parsing, because the default number of lines depends on how many nodes were read.
 */
#include "tools/corvane_run/run_config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/config_text.h"

namespace corvane_run {
namespace {

bool to_int(const std::string& text, long low, long high, int& out) {
  return platform::config_number(text, low, high, out);
}

bool yes_no(const std::string& value, bool& out) {
  if (value == "yes") return out = true, true;
  if (value == "no") return out = false, true;
  return false;
}

// tcp:ADDR:PORT with a port from 1 to 65535, or serial:DEVICE.
bool port_text(const std::string& port) {
  // The prefix is 7 characters long, so a longer text means that a device is named.
  if (port.rfind("serial:", 0) == 0) return port.size() > 7;
  if (port.rfind("tcp:", 0) != 0) return false;
  size_t colon = port.rfind(':');
  int number = 0;
  return colon > 4 && to_int(port.substr(colon + 1), 1, 65535, number);
}

bool parse_node(const std::string& value, NodeConfig& node, std::string& why) {
  std::istringstream words(value);
  std::string number;
  words >> number;
  if (!to_int(number, 1, 250, node.number)) {
    why = "node needs its number (1 to 250) first: node N cable=PORT ...";
    return false;
  }
  std::set<std::string> given;
  for (std::string word; words >> word;) {
    // Only the first = splits the word, so secret=a=b gives the value a=b. The words themselves
    // are split at blanks, so no option's value can contain one.
    size_t eq = word.find('=');
    std::string key = word.substr(0, eq);
    std::string v = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (eq == std::string::npos || v.empty()) {
      why = "node " + number + ": " + key + " needs a value (" + key + "=...)";
      return false;
    }
    // insert reports false for a key already in the set, so a repeated option is an error and not
    // a silent override.
    if (!given.insert(key).second) {
      why = "node " + number + ": " + key + " given twice";
      return false;
    }
    if (key == "cable" || key == "bbs-end") {
      if (!port_text(v)) {
        why = "node " + number + ": " + key + " " + v + ": the port is tcp:ADDR:PORT or serial:DEVICE";
        return false;
      }
      (key == "cable" ? node.cable : node.bbs_end) = v;
    } else if (key == "line") {
      if (!to_int(v, 0, 249, node.line)) {
        why = "node " + number + ": line " + v + ": a line from 0 to 249";
        return false;
      }
    } else if (key == "baud") {
      if (!to_int(v, 300, 115200, node.baud)) {
        why = "node " + number + ": baud " + v + ": a rate from 300 to 115200";
        return false;
      }
    } else if (key == "peer") {
      node.peer = v;
    } else if (key == "secret") {
      node.secret = v;
    } else {
      why = "node " + number + ": unknown option " + key + " (cable, line, bbs-end, peer, secret, baud)";
      return false;
    }
  }
  if (node.cable.empty()) {
    why = "node " + number + " needs cable=tcp:ADDR:PORT or cable=serial:DEVICE";
    return false;
  }
  // On a tcp: cable both ends use one address, so bbs-end may be left out. A serial cable has a
  // separate device at each end, and the second cannot be worked out from the first.
  if (node.bbs_end.empty()) {
    if (node.cable.rfind("serial:", 0) == 0) {
      why = "node " + number + ": a serial cable needs bbs-end=serial:DEVICE, the BBS's end of it";
      return false;
    }
    node.bbs_end = node.cable;
  }
  return true;
}

}  // namespace

bool parse_run_config(const std::string& path, std::istream& in, RunConfig& c, std::string& error) {
  c.path = path;
  std::map<int, int> node_lines;  // node number -> its line
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    // Returns false so that a caller can write return bad(...). It captures number by reference
    // and so names the line being read.
    auto bad = [&](const std::string& why) {
      error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    };
    std::string name, value;
    if (!platform::config_line(text, name, value)) continue;
    if (value.empty()) return bad(name + " needs a value");

    if (name == "home") {
      if (value[0] != '/') return bad("home " + value + ": the working directory is an absolute path");
      c.home = value;
    } else if (name == "data") {
      c.data = value;
    } else if (name == "examples") {
      c.examples = value;
    } else if (name == "user") {
      if (value.find_first_of(" \t:/") != std::string::npos) return bad("user " + value + ": not a user name");
      c.user = value;
      // Line numbers start at 1, so a user_line above 0 also records that the user was named in
      // the file and is not the default.
      c.user_line = number;
    } else if (name == "allow-root") {
      if (!yes_no(value, c.allow_root)) return bad("allow-root " + value + ": yes or no");
    } else if (name == "log-files") {
      if (!yes_no(value, c.log_files)) return bad("log-files " + value + ": yes or no");
    } else if (name == "node") {
      NodeConfig node;
      node.source_line = number;
      std::string why;
      if (!parse_node(value, node, why)) return bad(why);
      if (auto it = node_lines.find(node.number); it != node_lines.end())
        return bad("node " + std::to_string(node.number) + " given twice (first on line " + std::to_string(it->second) +
                   ")");
      // Two nodes may not share either end of a cable. This runs after parse_node has filled in
      // bbs_end, so a tcp: cable is compared with its default end in place.
      for (const NodeConfig& other : c.nodes) {
        if (other.cable == node.cable || other.bbs_end == node.bbs_end)
          return bad("node " + std::to_string(node.number) + ": its cable is node " + std::to_string(other.number) +
                     "'s too");
      }
      node_lines[node.number] = number;
      c.nodes.push_back(node);
    } else if (name == "config") {
      return bad("config: corvane.conf holds every setting itself (no other file is read)");
    } else {
      // The kernel's: corvane-run binds the listeners and lays the lines.
      if (name == "telnet") {
        c.telnet = value;
        c.telnet_line = number;
      } else if (name == "rlogin") {
        c.rlogin = value;
        c.rlogin_line = number;
      } else if (name == "lines") {
        // lines is checked here as well as being passed on, because line_count and
        // assign_host_lines calculate with it. The other kernel values go through unchecked.
        if (!to_int(value, 1, 1000, c.lines)) return bad("lines " + value + ": a number of lines from 1 to 1000");
        c.lines_line = number;
      }
      // telnet, rlogin and lines are queued here too, so the kernel still gets them. A repeated
      // name is queued each time, while the fields above keep the last value.
      c.kernel.push_back({number, name, value});
    }
  }
  // getline also ends the loop at the end of the file, which is normal; bad() is set only by a
  // real read error.
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

bool read_run_config(const std::string& path, RunConfig& c, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  return parse_run_config(path, in, c, error);
}

// Works in two passes, so that a fixed line= is honoured even when its node stands below one
// without it. It writes the chosen lines into c, and on failure nodes placed before the faulty one
// keep theirs.
bool assign_host_lines(RunConfig& c, std::string& error) {
  int count = c.line_count();
  std::map<int, int> taken;  // line -> node
  auto at = [&](const NodeConfig& n, const std::string& why) {
    error = c.path + ":" + std::to_string(n.source_line) + ": node " + std::to_string(n.number) + ": " + why;
    return false;
  };
  for (const NodeConfig& n : c.nodes) {
    if (n.line < 0) continue;
    if (n.line >= count)
      return at(n, "line " + std::to_string(n.line) + " is not below lines " + std::to_string(count));
    if (auto it = taken.find(n.line); it != taken.end())
      return at(n, "line " + std::to_string(n.line) + " is node " + std::to_string(it->second) + "'s too");
    taken[n.line] = n.number;
  }
  int next = count - 1;
  // From the top down in the file's order of the nodes, so two nodes on
  // six lines take 4 and 5.
  int unplaced = 0;
  for (const NodeConfig& n : c.nodes) unplaced += n.line < 0;
  std::vector<int> free_lines;
  // Walks down from the highest line, skips taken ones and stops when there are enough. Inserting
  // at the front keeps the list ascending: with 6 lines, 5 taken and two nodes to place, it finds
  // 4, then 3, and holds 3, 4, so the first node in the file gets 3.
  for (; next >= 0 && static_cast<int>(free_lines.size()) < unplaced; --next)
    if (!taken.count(next)) free_lines.insert(free_lines.begin(), next);
  size_t i = 0;
  for (NodeConfig& n : c.nodes) {
    if (n.line >= 0) continue;
    if (i >= free_lines.size()) return at(n, "no line left for it (lines " + std::to_string(count) + ")");
    n.line = free_lines[i++];
  }
  return true;
}

}  // namespace corvane_run
