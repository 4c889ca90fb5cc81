// The link's state: one instance, owned here, reset by test fixtures.
#pragma once
#include <cstdint>
#include "bbs/kernel_message.h"
#include "bbs/line_record.h"
#include "bbs/user_record.h"

namespace pellomir {

constexpr const char* VERSION = "1.7";
constexpr size_t MESSAGE_BUFFER_SIZE = 1025;

struct LinkState {
  uint16_t own_line = 0;     // the host line the link runs on (first argument)
  uint16_t verbose = 0;      // non-zero: log messages go to the kernel
  uint16_t caller_line = 0;  // line of the request being or last served
  bbs::FarAddress user_table{};
  bbs::FarAddress line_table{};
  // Records in the kernel's tables, from the initialisation message; the
  // link reaches no record at or past it.
  uint16_t line_count = 0;
  uint16_t tilde_count = 0;  // "~" typed in a row during a bridge, plus 1
  // The task the bridge wakes at its end: the requester's, as the caller's
  // line record named it when the request was taken (another task started
  // on that line later, a sysop's kill say, is not the one waiting).
  uint16_t caller_task = 0;
  // The cable's connection count when the bridge started: a cable that
  // dropped and came back since is a lost host all the same.
  uint16_t connections = 0;
  // The host did not answer the last connection byte: the link is not
  // offered until it sends anything or its cable comes up anew.
  bool host_silent = false;
  bool ended = false;  // set by unload: every loop returns
  // The one Kernel message buffer, for every message sent or received.
  uint8_t message[MESSAGE_BUFFER_SIZE] = {};
};

extern LinkState link_state;

void reset_link_state();

// The Line table record of `line`, or null when there is none.
bbs::LineRecord* line_record(uint16_t line);
// The caller's User table record, or null when there is none.
bbs::UserRecord* caller_user_record();
// The link's own Line table record, or null when there is none.
inline bbs::LineRecord* own_record() { return line_record(link_state.own_line); }

}  // namespace pellomir
