/*
 * Turns command-line options and config file lines into one Settings value. Both go through
 * apply_setting, which checks a single name and value; a config setting leads it back into
 * read_config_file, so files can nest. Settings take effect in the order they are read: a later
 * single value replaces an earlier one, while host lines, autoexec commands and rlogin peers add
 * up. What can only be judged on the whole result waits for check_settings, which is run after
 * parsing. On failure the functions return false with the reason in error, and settings applied
 * before it stay applied.
 */
#include "kernel/settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

#include "bbs/shared_tables.h"

namespace kernel {

Settings settings;

// Replacing the whole value also drops the lists gathered by an earlier parse.
void reset_settings() { settings = Settings{}; }

namespace {

// Takes the whole text or nothing: "12x" leaves end at the x and fails. On failure out keeps its
// old value.
bool to_int(const std::string& text, long low, long high, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but doesn't clear it on success, so an old error would
  // look like a bad number.
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

}  // namespace

const char* usage_text() {
  return "usage: bbskernel [--config FILE] [--lines N] [--telnet ADDR:PORT]\n"
         "                 [--host-line L=tcp:ADDR:PORT | L=serial:DEVICE]...\n"
         "                 [--programs DIR] [--users FILE] [--minutes N]\n"
         "                 [--autoexec \"COMMAND\"]... [--trace DIR] [--tables FILE]\n"
         "                 [--login-seconds N] [--login-deadline N] [--per-address N]\n"
         "                 [--hangup-seconds N]\n"
         "                 [--charset cp437|utf-8|ask]\n"
         "                 [--rlogin ADDR:PORT] [--rlogin-seconds N]\n"
         "                 [--rlogin-peer TAG=ADDR[/BITS][,secret=S][,minutes=N]]...\n";
}

bool apply_setting(const std::string& name, const std::string& value, Settings& s, std::string& error) {
  auto bad = [&](const char* why) {
    error = name + " " + value + ": " + why;
    return false;
  };
  if (name == "lines") {
    if (!to_int(value, 1, bbs::MAX_LINES, s.lines)) return bad("a number of lines from 1 to 250");
  } else if (name == "telnet") {
    if (value.rfind(':') == std::string::npos) return bad("ADDR:PORT");
    s.telnet = value;
  } else if (name == "host-line") {
    size_t eq = value.find('=');
    HostLineSetting h;
    // Only the first = splits, so a device name may hold others. The line is checked against the
    // table's limit here, since --lines may still follow.
    if (eq == std::string::npos || !to_int(value.substr(0, eq), 0, bbs::MAX_LINES - 1, h.line))
      return bad("L=tcp:ADDR:PORT or L=serial:DEVICE");
    h.port = value.substr(eq + 1);
    // The last colon must lie beyond the one at index 3 that ends the prefix: tcp:host fails,
    // tcp:host:23 passes with its colon at 8. The prefix stays in h.port.
    bool tcp = h.port.rfind("tcp:", 0) == 0 && h.port.rfind(':') > 3;
    bool serial = h.port.rfind("serial:", 0) == 0 && h.port.size() > 7;
    if (!tcp && !serial) return bad("the port is tcp:ADDR:PORT or serial:DEVICE");
    s.host_lines.push_back(h);
  } else if (name == "programs") {
    s.programs = value;
  } else if (name == "users") {
    s.users = value;
  } else if (name == "minutes") {
    if (!to_int(value, 0, 32767, s.minutes)) return bad("minutes from 0 (no limit) to 32767");
  } else if (name == "autoexec") {
    if (trim(value).empty()) return bad("a command");
    s.autoexec.push_back(trim(value));
  } else if (name == "trace") {
    s.trace_dir = value;
  } else if (name == "tables") {
    s.tables = value;
  } else if (name == "login-seconds") {
    if (!to_int(value, 1, 86400, s.login_seconds)) return bad("seconds from 1");
  } else if (name == "login-deadline") {
    if (!to_int(value, 1, 86400, s.login_deadline)) return bad("seconds from 1");
  } else if (name == "per-address") {
    if (!to_int(value, 0, 10000, s.per_address)) return bad("calls from 0 (no limit)");
  } else if (name == "hangup-seconds") {
    if (!to_int(value, 0, 3600, s.hangup_seconds)) return bad("seconds from 0");
  } else if (name == "charset") {
    if (value == "cp437" || value == "CP437")
      s.charset = CallerCharset::cp437;
    else if (value == "utf-8" || value == "UTF-8" || value == "utf8")
      s.charset = CallerCharset::utf8;
    else if (value == "ask")
      s.charset = CallerCharset::ask;
    else
      return bad("cp437, utf-8 or ask");
  } else if (name == "rlogin") {
    if (value.rfind(':') == std::string::npos) return bad("ADDR:PORT");
    s.rlogin = value;
  } else if (name == "rlogin-seconds") {
    if (!to_int(value, 1, 3600, s.rlogin_seconds)) return bad("seconds from 1");
  } else if (name == "rlogin-peer") {
    // The value may hold a secret: the message names the entry without it.
    RloginPeer p;
    if (!parse_rlogin_peer(value, p, error)) return false;
    s.rlogin_peers.push_back(std::move(p));
  } else if (name == "config") {
    // The file is applied at this point, so settings given after it override its single values.
    return read_config_file(value, s, error);
  } else {
    error = "unknown setting " + name;
    return false;
  }
  return true;
}

bool parse_arguments(int argc, char** argv, Settings& s, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      error = "unexpected argument " + arg;
      return false;
    }
    std::string name = arg.substr(2), value;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even when it begins with two dashes.
      value = argv[++i];
    }
    if (!apply_setting(name, value, s, error)) return false;
  }
  return true;
}

bool read_config_file(const std::string& path, Settings& s, std::string& error) {
  // Static, so the count carries through the recursion by way of apply_setting. Five files may be
  // open at once; a sixth finds depth at 5 and is refused, which ends a file that includes itself.
  static int depth = 0;
  if (depth > 4) {
    error = "config files include each other: " + path;
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    error = "cannot read config file " + path;
    return false;
  }
  ++depth;
  int number = 0;
  // A bad line ends the loop through this flag instead of a return, so depth is always counted
  // down again.
  bool ok = true;
  for (std::string text; ok && std::getline(in, text);) {
    ++number;
    text = trim(text);
    // Only a # at the start of a line makes a comment; later in the line it belongs to the value.
    if (text.empty() || text[0] == '#') continue;
    size_t gap = text.find_first_of(" \t=");
    std::string name = text.substr(0, gap);
    std::string value = gap == std::string::npos ? "" : trim(text.substr(gap));
    if (!value.empty() && value[0] == '=') value = trim(value.substr(1));
    // Quotes keep blanks at the ends of a value. The size check stops a lone quote from counting
    // as both ends of a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!apply_setting(name, value, s, error)) {
      // Each including file adds its own place in front as the failure returns, as in "a.conf:3:
      // b.conf:7: reason".
      error = path + ":" + std::to_string(number) + ": " + error;
      ok = false;
    }
  }
  --depth;
  return ok;
}

bool check_settings(const Settings& s, std::string& error) {
  std::set<int> seen;
  for (const HostLineSetting& h : s.host_lines) {
    if (h.line >= s.lines) {
      error = "host line " + std::to_string(h.line) + " is not below --lines " + std::to_string(s.lines);
      return false;
    }
    if (!seen.insert(h.line).second) {
      error = "host line " + std::to_string(h.line) + " given twice";
      return false;
    }
  }
  return true;
}

}  // namespace kernel
