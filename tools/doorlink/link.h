// One door run of doorlink: the caller on the door's standard input and
// output joined to another door server, over rlogin or telnet, until
// either side ends.
//
//   doorlink rlogin HOST:PORT [--secret-file FILE] [--terminal TYPE] DROPFILE
//   doorlink telnet HOST:PORT DROPFILE
//
// The caller's name comes from the drop file (drop_name.h). Over rlogin
// it is the server-user; the client-user is the secret (the first line of
// FILE) when one is given, else the name again; the terminal is TYPE
// (ansi-bbs when left out), "/38400" added when TYPE names no speed. Over
// telnet the name goes as USER to a server that asks for it.
//
// When the far side closes, the door ends (status 0) and the caller is back
// at the host's menu. A server that refuses, or does not answer within
// `answer_ms` (connecting, and for rlogin the answer to the handshake),
// is one line to the caller, a pause to read it, and the end (status 1),
// as is a bad command line or drop file.
#pragma once
#include <string>

namespace doorlink {

struct LinkOptions {
  enum class Kind { rlogin, telnet };
  Kind kind = Kind::rlogin;
  std::string host_port;
  std::string secret_file;
  std::string terminal = "ansi-bbs/38400";
  std::string drop_file;
  int answer_ms = 10000;
  int pause_ms = 2000;  // after a line to the caller
};

// The command line's words after the program's name.
bool parse_arguments(int argc, const char* const* argv, LinkOptions& o, std::string& error);

// The run, with the caller on `in_fd` and `out_fd`; the exit status.
int run_link(const LinkOptions& o, int in_fd, int out_fd);

// A line that ends the run early, to the caller (and the sysop's log).
int say_and_end(const LinkOptions& o, int out_fd, const std::string& line);

}  // namespace doorlink
