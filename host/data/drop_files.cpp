// The four drop files. Each is built as a list of lines from explicit
// inputs, joined with CR LF, and only then written, readable and writable by
// the owner alone (it carries the caller's password), as a new file in
// place of the old one.
#include "host/data/drop_files.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/data/config.h"
#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

namespace {

// The lines of one file; every line gets its CR LF here.
class Lines {
 public:
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof buffer)) n = sizeof buffer - 1;
    bytes_.append(buffer, static_cast<size_t>(n));  // "%c" of a zero byte stays in
    bytes_ += "\r\n";
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Remaining minutes as seconds: time widened with its sign, times 60,
// printed as an unsigned 32-bit value.
unsigned long seconds_left(int16_t time) { return static_cast<uint32_t>(static_cast<int32_t>(time) * 60); }

DropInputs current_inputs(const char* hhmm_first, const char* hhmm_second) {
  return DropInputs{&caller, &config, comport, baud, node, local_mode, hhmm_first, hhmm_second};
}

// The names of the node's drop files, by drop_type.
std::string drop_name(int16_t drop_type) {
  switch (drop_type) {
    case 0: return "CHAIN.TXT";
    case 1: return "DORINFO" + std::to_string(node) + ".DEF";
    case 2: return "DOOR.SYS";
    case 3: return "DOOR32.SYS";
    default: return "";
  }
}

// NODE<node> under files_path as a Linux path; empty, with the reason,
// when the name is refused.
std::string node_directory(std::string& error) {
  std::string files_path = field_text(config.files_path);
  char name[sizeof config.files_path + 32];
  snprintf(name, sizeof name, "%sNODE%d", files_path.c_str(), static_cast<int>(node));
  std::string path = platform::dos_path(name, &error);
  if (path.empty()) error = std::string(name) + ": " + error;
  return path;
}

// The file of this name in NODE<n>, old one removed, new one made afresh.
bool write_node_file(const std::string& name, const std::string& bytes) {
  std::string error;
  std::string dir = node_directory(error);
  bool written = !dir.empty() && platform::clear_name(dir, name, &error) &&
                 platform::create_private(dir + "/" + name, bytes.data(), bytes.size(), &error);
  if (!written) fprintf(stderr, "corvane: cannot write %s: %s\n", name.c_str(), error.c_str());
  return written;
}

// The sysop's name as DORINFO readers take it: the first word on line 2,
// the rest on line 3, so a door that joins them with a blank shows the
// name as it is configured.
void split_name(const std::string& name, std::string& first, std::string& last) {
  size_t from = name.find_first_not_of(' ');
  if (from == std::string::npos) {
    first.clear();
    last.clear();
    return;
  }
  size_t blank = name.find(' ', from);
  first = name.substr(from, blank == std::string::npos ? std::string::npos : blank - from);
  size_t rest = blank == std::string::npos ? std::string::npos : name.find_first_not_of(' ', blank);
  last = rest == std::string::npos ? std::string() : name.substr(rest);
  while (!last.empty() && last.back() == ' ') last.pop_back();
}

// "City, ST", or the one of the two that is known, or nothing.
std::string location(const std::string& city, const std::string& state) {
  if (city.empty()) return state;
  if (state.empty()) return city;
  return city + ", " + state;
}

// A time of day the link sends as "H:M" (9:5) written as "HH:MM" (09:05);
// anything else as it came.
std::string two_digit_time(const std::string& text) {
  // One or two digits, a colon, one or two digits.
  auto digits = [&](size_t from, size_t& to, int& value) {
    to = from;
    value = 0;
    while (to < text.size() && to - from < 2 && std::isdigit(static_cast<unsigned char>(text[to])))
      value = value * 10 + (text[to++] - '0');
    return to > from;
  };
  size_t colon = 0, end = 0;
  int hour = 0, minute = 0;
  if (!digits(0, colon, hour) || colon >= text.size() || text[colon] != ':' || !digits(colon + 1, end, minute) ||
      end != text.size() || hour > 23 || minute > 59)
    return text;
  char out[24];  // room for any two ints: the compiler cannot always see the checks above
  std::snprintf(out, sizeof out, "%02d:%02d", hour, minute);
  return out;
}

std::string clock_hhmm() {
  std::string t = time_string();
  return t.substr(0, 5);
}

}  // namespace

std::string build_chain_txt(const DropInputs& in) {
  const CallerRecord& c = *in.caller;
  const records::ConfigRecord& cfg = *in.config;
  int8_t graphics = static_cast<int8_t>(c.graphics);  // compared signed
  Lines l;
  l.add("%d", c.usernumber);                             // 01: user number
  l.add("%s", field_text(c.username).c_str());           // 02: alias
  l.add("%s", field_text(c.realname).c_str());           // 03: real name
  l.add("%s", "");                                       // 04: (empty)
  l.add("%d", c.age);                                    // 05: age
  l.add("%c", fold_upper(static_cast<uint8_t>(c.sex)));  // 06: sex, upper case
  l.add("    500.00");                                   // 07: gold
  l.add("%s", field_text(c.lastlogon).c_str());          // 08: last logon date
  l.add("%d", c.linelength);                             // 09: columns
  l.add("%d", c.screenlines);                            // 10: rows
  l.add("%d", c.level);                                  // 11: security level
  l.add("%d", c.subopstats);                             // 12: co-sysop
  l.add("%d", c.sysopstats);                             // 13: sysop
  l.add("%d", graphics <= 1 ? graphics : 1);             // 14: ANSI
  l.add("1");                                            // 15: remote
  l.add("%6lu.00", seconds_left(c.time));                // 16: seconds left
  l.add("\\GFILES\\");                                   // 17: gfiles directory
  l.add("\\DATA\\");                                     // 18: data directory
  l.add("0000000.log");                                  // 19: log file
  l.add("%lu", static_cast<unsigned long>(in.baud));     // 20: bit rate
  l.add("%d", in.comport);                               // 21: com port
  l.add("%s", field_text(cfg.system_name).c_str());      // 22: system name
  l.add("%s", field_text(cfg.sysop_name).c_str());       // 23: sysop name
  l.add("83680");                                        // 24: seconds since midnight at logon
  l.add("6");                                            // 25: seconds online
  l.add("0");                                            // 26: uploads (KB)
  l.add("0");                                            // 27: uploads (files)
  l.add("0");                                            // 28: downloads (KB)
  l.add("0");                                            // 29: downloads (files)
  l.add("8N1");                                          // 30: framing
  return l.take();
}

std::string build_dorinfo(const DropInputs& in) {
  const CallerRecord& c = *in.caller;
  const records::ConfigRecord& cfg = *in.config;
  std::string sysop_first, sysop_last;
  split_name(field_text(cfg.sysop_name), sysop_first, sysop_last);
  Lines l;
  l.add("%s", field_text(cfg.system_name).c_str());                         // 01: system name
  l.add("%s", sysop_first.c_str());                                         // 02: sysop first name
  l.add("%s", sysop_last.c_str());                                          // 03: sysop last name
  l.add("COM%d", in.comport);                                               // 04: com port, also local
  l.add("%lu BAUD,N,8,1", static_cast<unsigned long>(in.baud));             // 05: bit rate and framing
  l.add("0");                                                               // 06: network
  l.add("%s", field_text(c.username).c_str());                              // 07: caller name, whole
  l.add("%s", "");                                                          // 08: caller last name (none)
  l.add("%s %s", field_text(c.city).c_str(), field_text(c.state).c_str());  // 09: location
  l.add("%d", c.graphics != 0 ? 1 : 0);                                     // 10: emulation, ANSI 1 or plain 0
  l.add("%d", c.level);                                                     // 11: security level
  l.add("%d", c.time);                                                      // 12: minutes left
  return l.take();
}

std::string build_door_sys(const DropInputs& in) {
  const CallerRecord& c = *in.caller;
  const char* gr = c.graphics != 0 ? "GR" : "NG";
  const char* yn = c.graphics != 0 ? "Y" : "N";
  // The block's sysop name when the link sent one, else the configured one.
  std::string sysop = field_text(c.sysopname);
  if (sysop.empty()) sysop = field_text(in.config->sysop_name);
  Lines l;
  l.add("COM%d:", in.local_mode ? 0 : in.comport);                             // 01: com port, 0 local
  l.add("%lu", static_cast<unsigned long>(in.baud));                           // 02: bit rate
  l.add("8");                                                                  // 03: data bits
  l.add("%d", in.node);                                                        // 04: node
  l.add("%lu", static_cast<unsigned long>(in.baud));                           // 05: locked bit rate
  l.add("Y");                                                                  // 06: screen display
  l.add("N");                                                                  // 07: printer
  l.add("Y");                                                                  // 08: page bell
  l.add("Y");                                                                  // 09: caller alarm
  l.add("%s", field_text(c.username).c_str());                                 // 10: caller name
  l.add("%s", location(field_text(c.city), field_text(c.state)).c_str());      // 11: location
  l.add("%s", field_text(c.homephone).c_str());                                // 12: home phone
  l.add("%s", field_text(c.dataphone).c_str());                                // 13: data phone
  l.add("%s", field_text(c.userpassword).c_str());                             // 14: password
  l.add("%d", c.level);                                                        // 15: security level
  l.add("%lu", static_cast<unsigned long>(c.logons));                          // 16: times on
  l.add("%s", field_text(c.lastlogon).c_str());                                // 17: last date called
  l.add("%lu", seconds_left(c.time));                                          // 18: seconds left
  l.add("%d", c.time);                                                         // 19: minutes left
  l.add("%s", gr);                                                             // 20: graphics mode
  l.add("%d", c.screenlines);                                                  // 21: page length
  l.add("N");                                                                  // 22: expert mode
  l.add("1");                                                                  // 23: conferences
  l.add("7");                                                                  // 24: conference
  l.add("%s", field_text(c.expires).c_str());                                  // 25: expiration date
  l.add("%d", c.usernumber);                                                   // 26: user record number
  l.add("Z");                                                                  // 27: default protocol
  l.add("0");                                                                  // 28: uploads
  l.add("0");                                                                  // 29: downloads
  l.add("0");                                                                  // 30: KB downloaded today
  l.add("999999");                                                             // 31: KB download limit
  l.add("%s", field_text(c.birthdate).c_str());                                // 32: birth date
  l.add(".\\");                                                                // 33: user file path
  l.add(".\\");                                                                // 34: GEN path
  l.add("%s", sysop.c_str());                                                  // 35: sysop name
  l.add("%s", field_text(c.username).c_str());                                 // 36: caller's handle
  l.add("%s", in.hhmm_first);                                                  // 37: event time
  l.add("N");                                                                  // 38: error-correcting link
  l.add("%s", yn);                                                             // 39: ANSI
  l.add("Y");                                                                  // 40: record locking
  l.add("14");                                                                 // 41: default colour
  l.add("%lu", static_cast<unsigned long>(static_cast<uint32_t>(c.credits)));  // 42: time credits
  l.add("00/00/80");                                                           // 43: last new-files scan
  l.add("%s", in.hhmm_second);                                                 // 44: time of this call
  l.add("%s", two_digit_time(field_text(c.lastlogontime)).c_str());            // 45: time of last call
  l.add("999999");                                                             // 46: files per day
  l.add("0");                                                                  // 47: files today
  l.add("%s", field_text(c.comment).c_str());                                  // 48: comment
  l.add("0");                                                                  // 49: doors opened
  l.add("0");                                                                  // 50: messages left
  return l.take();
}

std::string build_door32_sys(const DropInputs& in) {
  const CallerRecord& c = *in.caller;
  // Doors show line 6 as the player's name: a caller without a real name
  // (every rlogin caller) goes by the handle there too.
  std::string real = field_text(c.realname);
  if (real.empty()) real = field_text(c.username);
  Lines l;
  l.add("%d", in.local_mode ? 0 : 2);                 // 01: comm type: 0 local, 2 a caller on a connection
  l.add("0");                                         // 02: comm handle: standard input
  l.add("%lu", static_cast<unsigned long>(in.baud));  // 03: bit rate
  l.add("Corvane %s", VERSION);                       // 04: BBS software and version
  l.add("%d", c.usernumber);                          // 05: user record number
  l.add("%s", real.c_str());                          // 06: real name
  l.add("%s", field_text(c.username).c_str());        // 07: handle
  l.add("%d", c.level);                               // 08: security level
  l.add("%d", c.time);                                // 09: minutes left
  l.add("%d", c.graphics != 0 ? 1 : 0);               // 10: emulation, ANSI 1 or plain 0
  l.add("%d", in.node);                               // 11: node
  return l.take();
}

bool write_chain_txt() { return write_node_file(drop_name(0), build_chain_txt(current_inputs("", ""))); }

bool write_dorinfo() { return write_node_file(drop_name(1), build_dorinfo(current_inputs("", ""))); }

bool write_door_sys() {
  // Lines 37 and 44 each take the clock anew: the first five characters.
  std::string first = clock_hhmm();
  std::string second = clock_hhmm();
  return write_node_file(drop_name(2), build_door_sys(current_inputs(first.c_str(), second.c_str())));
}

bool write_door32_sys() { return write_node_file(drop_name(3), build_door32_sys(current_inputs("", ""))); }

bool write_drop_file(int16_t drop_type) {
  // The others first; the game's own is replaced by its writer.
  std::string error;
  std::string dir = node_directory(error);
  for (int16_t other = 0; other <= 3 && !dir.empty(); ++other) {
    if (other == drop_type) continue;
    if (!platform::clear_name(dir, drop_name(other), &error))
      fprintf(stderr, "corvane: cannot remove the old %s: %s\n", drop_name(other).c_str(), error.c_str());
  }
  switch (drop_type) {
    case 0: return write_chain_txt();
    case 1: return write_dorinfo();
    case 2: return write_door_sys();
    case 3: return write_door32_sys();
    default: return true;  // no drop file for an unknown type
  }
}

}  // namespace host
