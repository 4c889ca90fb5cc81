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
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace dosdoor {

std::string dosbox_program();
pid_t start_dosbox(const std::string& program, const std::string& config_file, int& errno_out);
bool owns_connection(pid_t pid, uint16_t peer_port, uint16_t our_port);

std::string open_file_named(pid_t pid, const std::string& dir, const std::string& short_name);

}  // namespace dosdoor
