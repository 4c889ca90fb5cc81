// The Kernel message: what line tasks and the kernel send each other over
// message channels. A 16-bit type, a 16-bit line and a payload.
#pragma once
#include <cstddef>
#include <cstdint>
#include "records/le.h"

namespace bbs {

using records::le16;

// Message types.
constexpr uint16_t MSG_LINK_ENDS = 0;         // link to channel 0
constexpr uint16_t MSG_TEXT = 1;              // text for a line's user (to its output channel)
constexpr uint16_t MSG_LOADER_DONE = 4;       // loader to its output channel
constexpr uint16_t MSG_INIT = 7;              // initialisation, on channel 1
constexpr uint16_t MSG_STOP = 8;              // to a task's input channel: stop;
                                              // link to a caller's output channel: bridge starts
constexpr uint16_t MSG_LOG = 18;              // log text, to channel 0
constexpr uint16_t MSG_LINK_ACTIVE = 19;      // link active on `line`, to channel 0
constexpr uint16_t MSG_LINK_LEAVING = 20;     // link leaving, to channel 0
constexpr uint16_t MSG_BRIDGE_REQUEST = 327;  // loader to a link: bridge the line in `line`

// Fixed channels.
constexpr uint16_t CHANNEL_LOG = 0;
constexpr uint16_t CHANNEL_INIT = 1;

// Every receive of the link and the loader passes this room.
constexpr uint16_t MESSAGE_ROOM = 1000;

struct MessageHeader {
  le16 type;
  le16 line;
};
static_assert(sizeof(MessageHeader) == 4);

// Far address as the initialisation message carries it: offset, segment.
struct FarAddress {
  le16 offset;
  le16 segment;
};
static_assert(sizeof(FarAddress) == 4);

// The initialisation message (type 7) sent on channel 1 to a task the
// kernel starts. `line` names the receiver's line.
struct InitMessage {
  le16 type;
  le16 line;
  le16 input_channel;     // +4
  le16 output_channel;    // +6
  FarAddress user_table;  // +8
  FarAddress line_table;  // +12
  le16 line_count;        // +16
};
static_assert(sizeof(InitMessage) == 18);
static_assert(offsetof(InitMessage, input_channel) == 4);
static_assert(offsetof(InitMessage, output_channel) == 6);
static_assert(offsetof(InitMessage, user_table) == 8);
static_assert(offsetof(InitMessage, line_table) == 12);
static_assert(offsetof(InitMessage, line_count) == 16);

}  // namespace bbs
