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
//   ByteHold             - the bytes one side of a relay has sent and the
//                          other has not taken yet. Its source is not
//                          watched while room() is 0 (`limit` held);
//                          fill reads one chunk of what a non-blocking
//                          descriptor has now (an end or an error is
//                          read even when full), drain writes as much as
//                          the descriptor takes now. Each says moved
//                          (some bytes), nothing (none now: it would
//                          block, or nothing is held) or ended (end of
//                          file, or an error other than a would-block; an
//                          interrupted call is tried again).
#pragma once
#include <sys/types.h>

#include <cstddef>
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

class ByteHold {
 public:
  enum class Io { moved, nothing, ended };
  explicit ByteHold(size_t limit) : limit_(limit) {}
  Io fill(int fd);
  Io drain(int fd);
  void append(const void* data, size_t size) { held_.append(static_cast<const char*>(data), size); }
  void clear() { held_.clear(); }
  size_t room() const { return held_.size() < limit_ ? limit_ - held_.size() : 0; }
  bool empty() const { return held_.empty(); }
  size_t size() const { return held_.size(); }
  const std::string& bytes() const { return held_; }

 private:
  size_t limit_;
  std::string held_;
};

}  // namespace platform
