// The Line table record: the kernel's 100-byte record of one line, shared
// with the line tasks.
#pragma once
#include <cstddef>
#include <cstdint>
#include "records/le.h"

namespace bbs {

using records::le16;

constexpr int16_t STATUS_LINK_ACTIVE = 26;

struct LineRecord {
  le16 status;             // +0: 26 while a link is active
  uint8_t reserved2[16];   // +2
  le16 graphics;           // +18: non-zero for an ANSI caller
  uint8_t reserved20[2];   // +20
  le16 input_channel;      // +22: to the line's task
  le16 output_channel;     // +24: text to the line's user
  char activity[10];       // +26: zero-ended name; its byte 8 is `availability`
  le16 task;               // +36: task id for wake_task
  uint8_t reserved38[10];  // +38
  le16 minutes_left;       // +48: 0 means no limit
  uint8_t reserved50[12];  // +50
  le16 resident;           // +62: the link sets 1
  uint8_t reserved64[36];  // +64

  // On a link's line the availability letter ("A" free, "I" in use) sits
  // at +34, right after the 7-letter name and its terminator.
  char& availability() { return activity[8]; }
  char availability() const { return activity[8]; }
};

constexpr size_t LINE_RECORD_SIZE = 100;
static_assert(sizeof(LineRecord) == LINE_RECORD_SIZE);
static_assert(offsetof(LineRecord, status) == 0);
static_assert(offsetof(LineRecord, graphics) == 18);
static_assert(offsetof(LineRecord, input_channel) == 22);
static_assert(offsetof(LineRecord, output_channel) == 24);
static_assert(offsetof(LineRecord, activity) == 26);
static_assert(offsetof(LineRecord, activity) + 8 == 34);
static_assert(offsetof(LineRecord, task) == 36);
static_assert(offsetof(LineRecord, minutes_left) == 48);
static_assert(offsetof(LineRecord, resident) == 62);

}  // namespace bbs
