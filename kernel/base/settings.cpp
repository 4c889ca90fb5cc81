#include "kernel/base/settings.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>

#include "bbs/shared_tables.h"
#include "platform/config_text.h"

namespace kernel {

Settings settings;

void reset_settings() { settings = Settings{}; }

namespace {

bool to_int(const std::string& text, long low, long high, int& out) {
  return platform::config_number(text, low, high, out);
}

std::string trim(const std::string& s) { return platform::config_trim(s); }

}  // namespace

const char* usage_text() {
  return "usage: bbskernel [--config FILE] [--lines N] [--telnet ADDR:PORT]\n"
         "                 [--host-line L=tcp:ADDR:PORT[,secret=S|,secret-file=FILE] | L=serial:DEVICE]...\n"
         "                 [--programs DIR] [--users FILE] [--minutes N]\n"
         "                 [--autoexec \"COMMAND\"]... [--trace DIR] [--tables FILE]\n"
         "                 [--login-seconds N] [--login-deadline N] [--per-address N]\n"
         "                 [--hangup-seconds N] [--lock-seconds N]\n"
         "                 [--charset cp437|utf-8|ask]\n"
         "                 [--rlogin ADDR:PORT] [--rlogin-seconds N]\n"
         "                 [--rlogin-peer "
         "TAG=ADDR[/BITS][,secret=S][,minutes=N][,callers=N][,terminal=T][,names=own]]...\n"
         "                 [--ssh ADDR:PORT] [--ssh-host-key FILE]\n"
         "                 [--web ADDR:PORT] [--web-root DIR] [--web-cert FILE --web-key FILE]\n"
         "       bbskernel --check-config FILE   (checks the file, starts nothing)\n"
         "A listener's ADDR:PORT may be fd:N, a listening socket the kernel is started with;\n"
         "SIGHUP reads the --config files again (rlogin peers and limits).\n";
}

namespace {

// A setting's parser: takes the value into the settings, or returns false.
// `why` comes holding the row's words for a bad value (what it should be);
// the parser may put others in their place. A row with no words has a
// parser that puts the whole message in `why` itself.
using Parser = bool (*)(const std::string& value, Settings& s, std::string& why);

template <int Settings::*field, long low, long high>
bool number(const std::string& value, Settings& s, std::string&) {
  return to_int(value, low, high, s.*field);
}

template <std::string Settings::*field>
bool text(const std::string& value, Settings& s, std::string&) {
  s.*field = value;
  return true;
}

template <std::string Settings::*field>
bool address(const std::string& value, Settings& s, std::string&) {
  if (value.rfind(':') == std::string::npos) return false;
  s.*field = value;
  return true;
}

// The host line's text with the value of its secret left out.
std::string host_line_shown(const std::string& value) {
  size_t at = value.find(",secret=");
  if (at == std::string::npos) return value;
  size_t end = value.find(',', at + 1);
  return value.substr(0, at) + ",secret=(not shown)" + (end == std::string::npos ? "" : value.substr(end));
}

// The first line of a secret file, without its line end.
bool read_secret_file(const std::string& path, std::string& secret, std::string& why) {
  std::ifstream in(path);
  if (!in || !std::getline(in, secret)) {
    why = "cannot read the secret file " + path;
    return false;
  }
  while (!secret.empty() && (secret.back() == '\r' || secret.back() == ' ' || secret.back() == '\t')) secret.pop_back();
  if (secret.empty()) {
    why = "the secret file " + path + " holds no secret on its first line";
    return false;
  }
  return true;
}

// L=PORT[,OPTION]...: the value may hold a secret, so the message names
// the setting with it left out.
bool host_line(const std::string& value, Settings& s, std::string& error) {
  auto bad = [&](const std::string& why) {
    error = "host-line " + host_line_shown(value) + ": " + why;
    return false;
  };
  size_t eq = value.find('=');
  HostLineSetting h;
  if (eq == std::string::npos || !to_int(value.substr(0, eq), 0, bbs::MAX_LINES - 1, h.line))
    return bad("L=tcp:ADDR:PORT[,secret=S|,secret-file=FILE] or L=serial:DEVICE");
  std::string rest = value.substr(eq + 1);
  size_t comma = rest.find(',');
  h.port = rest.substr(0, comma);
  bool tcp = h.port.rfind("tcp:", 0) == 0 && h.port.rfind(':') > 3;
  bool serial = h.port.rfind("serial:", 0) == 0 && h.port.size() > 7;
  if (!tcp && !serial) return bad("the port is tcp:ADDR:PORT or serial:DEVICE");
  while (comma != std::string::npos) {
    size_t next = rest.find(',', comma + 1);
    std::string option = rest.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    comma = next;
    std::string why;
    if (option.rfind("secret=", 0) == 0) {
      h.secret = option.substr(7);
    } else if (option.rfind("secret-file=", 0) == 0) {
      if (!read_secret_file(option.substr(12), h.secret, why)) return bad(why);
    } else {
      return bad("unknown option \"" + option.substr(0, option.find('=')) + "\" (secret= or secret-file=)");
    }
    if (!tcp) return bad("a secret is for a tcp cable only");
    if (h.secret.empty() || h.secret.size() > CABLE_SECRET_MAX)
      return bad("a secret is 1 to " + std::to_string(CABLE_SECRET_MAX) + " bytes");
  }
  s.host_lines.push_back(h);
  return true;
}

bool autoexec(const std::string& value, Settings& s, std::string&) {
  if (trim(value).empty()) return false;
  s.autoexec.push_back(trim(value));
  return true;
}

bool charset(const std::string& value, Settings& s, std::string&) {
  static const struct {
    const char* name;
    CallerCharset charset;
  } names[] = {{"cp437", CallerCharset::cp437}, {"CP437", CallerCharset::cp437}, {"utf-8", CallerCharset::utf8},
               {"UTF-8", CallerCharset::utf8},  {"utf8", CallerCharset::utf8},   {"ask", CallerCharset::ask}};
  for (const auto& n : names) {
    if (value == n.name) {
      s.charset = n.charset;
      return true;
    }
  }
  return false;
}

// The value may hold a secret: the message names the entry without it.
bool rlogin_peer(const std::string& value, Settings& s, std::string& error) {
  RloginPeer p;
  if (!parse_rlogin_peer(value, p, error)) return false;
  s.rlogin_peers.push_back(std::move(p));
  return true;
}

bool config(const std::string& value, Settings& s, std::string& error) { return read_config_file(value, s, error); }

const struct SettingRow {
  const char* name;
  Parser parse;
  const char* why;  // nullptr: the parser words the whole message
} SETTINGS[] = {
    {"lines", number<&Settings::lines, 1, bbs::MAX_LINES>, "a number of lines from 1 to 1000"},
    {"telnet", address<&Settings::telnet>, "ADDR:PORT"},
    {"host-line", host_line, nullptr},
    {"programs", text<&Settings::programs>, ""},
    {"users", text<&Settings::users>, ""},
    {"minutes", number<&Settings::minutes, 0, 32767>, "minutes from 0 (no limit) to 32767"},
    {"autoexec", autoexec, "a command"},
    {"trace", text<&Settings::trace_dir>, ""},
    {"tables", text<&Settings::tables>, ""},
    {"login-seconds", number<&Settings::login_seconds, 1, 86400>, "seconds from 1"},
    {"login-deadline", number<&Settings::login_deadline, 1, 86400>, "seconds from 1"},
    {"per-address", number<&Settings::per_address, 0, 10000>, "calls from 0 (no limit)"},
    {"hangup-seconds", number<&Settings::hangup_seconds, 0, 3600>, "seconds from 0"},
    {"lock-seconds", number<&Settings::lock_seconds, 1, 86400>, "seconds from 1"},
    {"charset", charset, "cp437, utf-8 or ask"},
    {"rlogin", address<&Settings::rlogin>, "ADDR:PORT"},
    {"rlogin-seconds", number<&Settings::rlogin_seconds, 1, 3600>, "seconds from 1"},
    {"rlogin-peer", rlogin_peer, nullptr},
    {"ssh", address<&Settings::ssh>, "ADDR:PORT"},
    {"ssh-host-key", text<&Settings::ssh_host_key>, ""},
    {"web", address<&Settings::web>, "ADDR:PORT"},
    {"web-root", text<&Settings::web_root>, ""},
    {"web-cert", text<&Settings::web_cert>, ""},
    {"web-key", text<&Settings::web_key>, ""},
    {"config", config, nullptr},
};

}  // namespace

bool apply_setting(const std::string& name, const std::string& value, Settings& s, std::string& error) {
  for (const SettingRow& row : SETTINGS) {
    if (name != row.name) continue;
    if (!row.why) return row.parse(value, s, error);
    std::string why = row.why;
    if (row.parse(value, s, why)) return true;
    error = name + " " + value + ": " + why;
    return false;
  }
  error = "unknown setting " + name;
  return false;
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
      value = argv[++i];
    }
    if (!apply_setting(name, value, s, error)) return false;
  }
  return true;
}

bool read_config_file(const std::string& path, Settings& s, std::string& error) {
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
  bool ok = true;
  for (std::string text; ok && std::getline(in, text);) {
    ++number;
    std::string name, value;
    if (!platform::config_line(text, name, value)) continue;
    if (!apply_setting(name, value, s, error)) {
      error = path + ":" + std::to_string(number) + ": " + error;
      ok = false;
    }
  }
  --depth;
  return ok;
}

namespace {
std::vector<std::string> remembered;
}

void remember_arguments(int argc, char** argv) { remembered.assign(argv, argv + argc); }

bool has_config_file() {
  for (const std::string& a : remembered)
    if (a == "--config" || a.rfind("--config=", 0) == 0) return true;
  return false;
}

bool reload_settings(Settings& live, std::string& error, std::vector<std::string>& notes) {
  std::vector<char*> argv;
  for (std::string& a : remembered) argv.push_back(a.data());
  Settings fresh;
  if (!parse_arguments(static_cast<int>(argv.size()), argv.data(), fresh, error) || !check_settings(fresh, error))
    return false;
  auto note = [&](bool changed, const char* what) {
    if (changed) notes.push_back(std::string(what) + " changed: takes a restart of the kernel");
  };
  bool host_lines_changed = fresh.host_lines.size() != live.host_lines.size();
  for (size_t i = 0; !host_lines_changed && i < fresh.host_lines.size(); ++i)
    host_lines_changed =
        fresh.host_lines[i].line != live.host_lines[i].line || fresh.host_lines[i].port != live.host_lines[i].port;
  note(fresh.lines != live.lines, "lines");
  note(fresh.telnet != live.telnet, "telnet");
  note(fresh.rlogin != live.rlogin, "rlogin");
  note(fresh.ssh != live.ssh || fresh.ssh_host_key != live.ssh_host_key, "ssh");
  note(fresh.web != live.web || fresh.web_root != live.web_root || fresh.web_cert != live.web_cert ||
           fresh.web_key != live.web_key,
       "web");
  note(host_lines_changed, "host-line");
  note(fresh.users != live.users, "users");
  note(fresh.autoexec != live.autoexec, "autoexec");
  live.minutes = fresh.minutes;
  live.login_seconds = fresh.login_seconds;
  live.login_deadline = fresh.login_deadline;
  live.per_address = fresh.per_address;
  live.hangup_seconds = fresh.hangup_seconds;
  live.charset = fresh.charset;
  live.rlogin_seconds = fresh.rlogin_seconds;
  live.rlogin_peers = std::move(fresh.rlogin_peers);
  return true;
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
  if (s.web_cert.empty() != s.web_key.empty()) {
    error = "web-cert and web-key go together";
    return false;
  }
  return true;
}

void hide_host_line_secrets(int argc, char** argv) {
  constexpr std::string_view SETTING = "--host-line";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    char* value = nullptr;
    if (arg == SETTING && i + 1 < argc)
      value = argv[++i];
    else if (arg.substr(0, SETTING.size() + 1) == "--host-line=")
      value = argv[i] + SETTING.size() + 1;
    if (!value) continue;
    for (char* p = std::strstr(value, ",secret="); p; p = std::strstr(p, ",secret=")) {
      p += 8;
      while (*p && *p != ',') *p++ = '\0';
    }
  }
}

}  // namespace kernel
