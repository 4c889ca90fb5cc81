// The BBS kernel's services as a line task sees them: the task services
// (yield, wake, messages, the critical section, program loading) and the
// per-line serial service. How a call reaches the kernel is hidden behind
// these functions; a task started by `bbskernel` is connected already.
//
// Every function acts on the backend in use (see backend.h); the default
// backend talks to the running kernel.
#pragma once
#include <cstddef>
#include <cstdint>
#include "bbs/byte_rule.h"
#include "bbs/kernel_message.h"
#include "bbs/line_record.h"
#include "bbs/user_record.h"

namespace bbs {

// msg_receive's answer when the caller should ask again.
constexpr uint16_t MSG_CALL_AGAIN = 0xFFFE;

// yield_task - let the other tasks run; returns when something this task
// polls may have changed or a short time has passed.
void yield_task();
// wait_wake - sleep until another task calls wake_task for this task.
void wait_wake();
// wake_task - wake the task with this id (a Line record's `task`).
void wake_task(uint16_t task);
// set_task_mode - 2 at the start of a bridge, 4 after it.
void set_task_mode(uint16_t mode);
// msg_waiting - non-zero when a message waits on the channel.
uint16_t msg_waiting(uint16_t channel);
// msg_send - deliver a message of `length` bytes to the channel.
void msg_send(uint16_t channel, const void* message, uint16_t length);
// msg_receive - take the next message of the channel into the buffer,
// at most `room` bytes (a longer message is cut to the room). Returns the
// length taken, 0 when nothing waited, or MSG_CALL_AGAIN.
uint16_t msg_receive(uint16_t channel, void* buffer, uint16_t room);
// kernel_lock, kernel_unlock - the kernel's critical section: one holder
// at a time, the Line table stable in between.
void kernel_lock();
void kernel_unlock();
// load_program - start the program of the command text as a task (cx, dx
// as the caller passes them: 4 and 1). 1: pending, poll load_result;
// negative: failed.
int16_t load_program(const char* command, uint16_t cx, uint16_t dx);
// load_result - 0 while pending, negative when the load failed, positive
// when it succeeded.
int16_t load_result();

// Per-line serial service.
void line_send(uint16_t line, uint8_t byte);
uint8_t line_receive(uint16_t line);  // waits for a byte
bool line_ready(uint16_t line);       // a received byte waits
// Many bytes at once (backend.h): what the line holds, up to the byte the
// rule ends the run with; and a run of bytes to send.
size_t line_take(uint16_t line, uint8_t* bytes, size_t max, ByteRule& rule);
void line_send_block(uint16_t line, const uint8_t* bytes, size_t n);
void line_control(uint16_t line, uint8_t on);  // 1 on, 0 off: the far end's carrier
void line_purge_output(uint16_t line);
void line_purge_input(uint16_t line);

// The kernel's tables, reached through the far addresses of the
// initialisation message. Null when the address names nothing.
LineRecord* line_table_at(FarAddress address);
UserRecord* user_table_at(FarAddress address);

}  // namespace bbs
