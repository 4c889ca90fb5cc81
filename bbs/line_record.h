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
  le16 status;            // +0: 26 while a link is active
  uint8_t reserved2[16];  // +2
  le16 graphics;          // +18: non-zero for an ANSI caller
  uint8_t reserved20[2];  // +20
  le16 input_channel;     // +22: to the line's task
  le16 output_channel;    // +24: text to the line's user
  char activity[10];      // +26: zero-ended name; its byte 8 is `availability`
  le16 task;              // +36: task id for wake_task
  // Written by the kernel: on a host line, non-zero while the cable to the
  // host is up (connected, or the device open), and how many times it has
  // come up (it wraps); a cable that dropped and came back between two
  // looks shows in the count.
  le16 carrier;            // +38
  le16 connections;        // +40
  uint8_t reserved42[6];   // +42
  le16 minutes_left;       // +48: 0 means no limit
  uint8_t reserved50[12];  // +50
  le16 resident;           // +62: the link sets 1
  uint8_t reserved64[36];  // +64

  // On a link's line the availability letter (LINK_FREE and the others
  // below) sits at +34, right after the 7-letter name and its terminator.
  char& availability() { return activity[8]; }
  char availability() const { return activity[8]; }
};

// A link's availability letters. Free and in use are all a loader needs
// to know; the others say why a link takes no caller now.
constexpr char LINK_FREE = 'A';
constexpr char LINK_IN_USE = 'I';
// A loader chose the link and its request is on the way (the loader sets
// it under the critical section, so the next loader passes the link over).
constexpr char LINK_REQUESTED = 'R';
// The last session is still ending at the host: a loader takes the link
// as a free one, and the request is served once the session has ended.
constexpr char LINK_ENDING = 'W';
// Not offered: the cable to the host is down.
constexpr char LINK_CABLE_DOWN = 'D';
// Not offered: the host did not answer the last connection byte; offered
// again once the host sends anything or its cable comes up anew.
constexpr char LINK_NO_ANSWER = 'N';

constexpr size_t LINE_RECORD_SIZE = 100;
static_assert(sizeof(LineRecord) == LINE_RECORD_SIZE);
static_assert(offsetof(LineRecord, status) == 0);
static_assert(offsetof(LineRecord, graphics) == 18);
static_assert(offsetof(LineRecord, input_channel) == 22);
static_assert(offsetof(LineRecord, output_channel) == 24);
static_assert(offsetof(LineRecord, activity) == 26);
static_assert(offsetof(LineRecord, activity) + 8 == 34);
static_assert(offsetof(LineRecord, task) == 36);
static_assert(offsetof(LineRecord, carrier) == 38);
static_assert(offsetof(LineRecord, minutes_left) == 48);
static_assert(offsetof(LineRecord, resident) == 62);

}  // namespace bbs
