// pty_relay - the pseudo-terminal a joined program runs on, and the relay
// between it and the port.
//
//   PseudoTerminal::open - a new terminal in the usual cooked mode (echo,
//                          line editing, CR read as end of line, BS as
//                          erase), 80x25; false with the reason
//   relay_until_exit     - move bytes both ways (what already waits in the
//                          port first) until the program has ended and its
//                          output is passed on; when the carrier drops the
//                          terminal is hung up (SIGHUP to the program's
//                          process group, then SIGTERM and SIGKILL
//                          HANGUP_GRACE_MS apart while it lingers, as
//                          HangupSteps says); with
//                          for_caller a carrier already gone at the start
//                          counts as dropped. Returns the exit status (128
//                          + signal when killed).
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/fd.h"
#include "platform/port.h"

namespace platform {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool open(std::string& error);
  const std::string& slave_name() const { return slave_name_; }
  int master() const { return master_.get(); }
  void close_slave();
  void close_master();

 private:
  Fd master_;
  Fd slave_;
  std::string slave_name_;
};

int relay_until_exit(pid_t pid, PseudoTerminal& pty, Port& port, bool for_caller = false);

}  // namespace platform
