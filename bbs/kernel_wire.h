// How a task's kernel calls travel to bbskernel: one SOCK_SEQPACKET socket
// per task, made by the kernel and inherited by the task it starts, so each
// peer is known by construction. Every call is one request packet and, for
// all calls but LINE_SEND, RING_ROOM and OUTPUT, one reply packet. Line input does not travel
// here at all: it sits in the shared tables (shared_tables.h), whose file
// the task inherits as another descriptor.
//
// Both ends run on one machine, so the headers are in host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bbs::wire {

// Environment and descriptors of a task the kernel starts.
constexpr const char* ENV_FD = "BBS_KERNEL_FD";             // the socket's descriptor number
constexpr const char* ENV_TABLES = "BBS_KERNEL_TABLES_FD";  // the shared tables' descriptor number
constexpr const char* ENV_LINE = "BBS_LINE";                // the task's line: its own doorbell
constexpr const char* ENV_TASK = "BBS_TASK";                // the task's id (for information)
constexpr const char* ENV_OUTPUT_RING = "BBS_OUTPUT_RING";  // its output ring in the tables, if it has one
constexpr int TASK_SOCKET_FD = 3;
constexpr int TASK_TABLES_FD = 4;

enum Op : uint8_t {
  OP_YIELD = 1,  // payload: uint16 lines polled empty since the last yield, and
                 // input channels found empty (YIELD_CHANNEL | channel)
  OP_WAIT_WAKE,
  OP_WAKE,         // a = task
  OP_SET_MODE,     // a = mode
  OP_MSG_WAITING,  // a = channel
  OP_MSG_SEND,     // a = channel, payload = message; b = 1: too long, payload cut
  OP_MSG_RECEIVE,  // a = channel, b = room; the reply's payload is the message
  OP_LOCK,
  OP_UNLOCK,
  OP_LOAD,  // a = cx, b = dx, payload = command text (no zero)
  OP_LOAD_RESULT,
  OP_LINE_SEND,     // a = line, payload = bytes; no reply
  OP_LINE_CONTROL,  // a = line, b = on
  OP_PURGE_OUTPUT,  // a = line
  OP_PURGE_INPUT,   // a = line
  OP_RING_ROOM,     // a = line: its input ring has room again; no reply
  OP_OUTPUT,        // there are records in the task's output ring; no reply
};

struct Request {
  uint8_t op;
  uint8_t pad;
  uint16_t a;
  uint16_t b;
  uint16_t c;
  uint32_t length;  // of the message a too-long OP_MSG_SEND asked for
};
static_assert(sizeof(Request) == 12);

struct Reply {
  int32_t value;
};
static_assert(sizeof(Reply) == 4);

// Longest Kernel message a channel carries; a longer send is refused.
constexpr size_t MAX_MESSAGE = 4096;
// Longest batch of line bytes in one LINE_SEND.
constexpr size_t MAX_LINE_BATCH = 32768;
// Longest command text of a load.
constexpr size_t MAX_COMMAND = 255;
// Largest packet either side sends.
constexpr size_t MAX_PACKET = sizeof(Request) + MAX_LINE_BATCH;

// In a yield's payload: an input channel the task found empty in the
// tables (msg_waiting of an input channel is answered there, not here).
constexpr uint16_t YIELD_CHANNEL = 0x8000;

// Longest a yield waits when nothing it polled changes.
constexpr int YIELD_TIMEOUT_MS = 50;
// Longest a yield waits when the task said what it waits for (a line or a
// channel it found empty): every change it waits for wakes it anyway.
constexpr int YIELD_WATCHED_TIMEOUT_MS = 1000;

}  // namespace bbs::wire
