// Starting DOSBox for one door and knowing its line when it dials in.
//
//   dosbox_program - CORVANE_DOSBOX when set, else "dosbox" (found in PATH)
//   start_dosbox   - runs the program with the configuration file, without
//                    a window or sound, its standard input /dev/null and its
//                    output (its own chatter) on this process's standard
//                    error, in this process group, killed when this process
//                    dies. The pid, or -1 with errno_out set when the
//                    program could not be started (ENOENT: not there).
//   owns_connection - whether the loopback connection from peer_port to
//                    our_port is a socket the process holds (read from
//                    /proc); true when /proc cannot tell
//   open_file_named - the file in host directory `dir` that process `pid`
//                    has open and that DOS shows by the shortened name
//                    `short_name` (BASE~N.EXT: a long host name's first
//                    letters); empty unless exactly one file fits
//   LogoSkip       - DOSBox's start without its logo (below)
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/fd.h"

namespace dosdoor {

std::string dosbox_program();
pid_t start_dosbox(const std::string& program, const std::string& config_file, int& errno_out);
bool owns_connection(pid_t pid, uint16_t peer_port, uint16_t our_port);

// Right after it has read its configuration, DOSBox shows its logo for
// 0.6 s, waiting in a loop that ends early on a quit event; SDL makes a
// quit event of SIGINT. So the moment DOSBox has closed the configuration
// file it is sent SIGINT, and the door starts 0.6 s sooner. Only when that
// is safe: DOSBox catches SIGINT (an emulator that does not would die of
// it), and the file was closed within LOGO_SAFE_MS of the start, so the
// signal lands inside the logo's loop whatever the delays (a quit event
// after the loop would end DOSBox).
//
//   watch   - before DOSBox starts: watches the configuration file; false
//             when it cannot (DOSBox then starts as it does)
//   fd      - what to wait on; -1 once done
//   started - DOSBox's pid and when it was started
//   closed  - `fd` is readable: sends the signal when safe, and is done;
//             true when it sent it
constexpr int LOGO_SAFE_MS = 400;

class LogoSkip {
 public:
  bool watch(const std::string& config_file);
  int fd() const { return fd_.get(); }
  void started(pid_t pid, int64_t at_ms) {
    pid_ = pid;
    started_ms_ = at_ms;
  }
  bool closed(int64_t now_ms);

 private:
  platform::Fd fd_;
  pid_t pid_ = -1;
  int64_t started_ms_ = 0;
};

std::string open_file_named(pid_t pid, const std::string& dir, const std::string& short_name);

// Whether process `pid` has a handler of its own for `signal` (from /proc).
bool catches_signal(pid_t pid, int signal);

}  // namespace dosdoor
