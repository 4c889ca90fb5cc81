// bbskernel's settings: the command line, or a --config file holding the
// same settings one per text line ("lines 6", "host-line 4=tcp:127.0.0.1:7001",
// "# comment"). Settings are read in order, so a later one overrides an
// earlier one; host-line, autoexec and rlogin-peer add up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/base/rlogin_peers.h"

namespace kernel {

// L=tcp:ADDR:PORT[,secret=S | ,secret-file=FILE] or L=serial:DEVICE. The
// secret (or the first line of FILE) is what this line proves to the host
// before the cable carries anything; it is never written into a message.
struct HostLineSetting {
  int line = -1;
  std::string port;      // "tcp:ADDR:PORT" or "serial:DEVICE"
  std::string secret{};  // empty: none
};

// The longest cable secret.
constexpr size_t CABLE_SECRET_MAX = 256;

// The character set of a caller whose terminal type does not name a CP437
// terminal: cp437 asks the client nothing and never translates before
// login; utf8 takes UTF-8; ask puts the character set question.
enum class CallerCharset { cp437, utf8, ask };

struct Settings {
  int lines = 8;
  std::string telnet = "127.0.0.1:2323";
  std::vector<HostLineSetting> host_lines;
  std::string programs;  // default: the directory bbskernel sits in
  std::string users = "users.db";
  int minutes = 60;  // daily allowance; 0: no limit
  std::vector<std::string> autoexec;
  std::string trace_dir;
  std::string tables;        // shared tables in this file (debugging); default: an anonymous memory file
  int login_seconds = 120;   // a caller who answers no prompt for this long is let go
  int login_deadline = 180;  // seconds from the connect to the BBS menu, all prompts together
  int per_address = 3;       // calls at once from one address; 0: no limit
  int hangup_seconds = 10;   // a task left on a hung-up line is ended after this
  int lock_seconds = 30;     // a task holding the critical section longer is ended
  CallerCharset charset = CallerCharset::cp437;
  std::string rlogin;                    // the rlogin listener's ADDR:PORT; empty: none
  std::vector<RloginPeer> rlogin_peers;  // the BBSes allowed to call by rlogin
  int rlogin_seconds = 30;               // how long an rlogin peer may take to send its handshake
  // SSH callers.
  std::string ssh;           // the SSH listener's ADDR:PORT; empty: none
  std::string ssh_host_key;  // the host key's file; empty: beside the users file
  // The web page's callers (kernel/callers/web_gateway.h).
  std::string web;       // the listener's ADDR:PORT; empty: none
  std::string web_root;  // the page's files; default: web/ beside bbskernel
  std::string web_cert;  // PEM certificate chain and key: https and wss
  std::string web_key;
};

extern Settings settings;
void reset_settings();

// Applies the arguments (argv[1..]); false with a message on a bad one.
bool parse_arguments(int argc, char** argv, Settings& s, std::string& error);
// Applies one setting by name (without the dashes).
bool apply_setting(const std::string& name, const std::string& value, Settings& s, std::string& error);
bool read_config_file(const std::string& path, Settings& s, std::string& error);
// Checks what belongs together (host lines inside 0..lines-1, no line twice).
bool check_settings(const Settings& s, std::string& error);
const char* usage_text();
// Overwrites with zero bytes the cable secrets in the kernel's own
// arguments (--host-line VALUE and --host-line=VALUE), so that the process
// list does not show them.
void hide_host_line_secrets(int argc, char** argv);

// Keeps the command line for reload_settings (before any secret in it is
// hidden from the process list).
void remember_arguments(int argc, char** argv);
// Whether the kernel was started with a --config file to read again.
bool has_config_file();
// Reads the command line and its config files again and takes what can
// change while callers are on: the rlogin peers and the limits (minutes,
// login-seconds, login-deadline, per-address, hangup-seconds, charset,
// rlogin-seconds). What takes a restart is named in `notes`. False with
// the message when the settings no longer read: nothing is changed then.
bool reload_settings(Settings& live, std::string& error, std::vector<std::string>& notes);

}  // namespace kernel
