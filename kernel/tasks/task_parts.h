// What the kernel's task files share among themselves (tasks.h is what
// the rest of the kernel sees): the registry's look-up and the task's end
// (tasks.cpp), answers and wake-ups (tasks.cpp), the critical section
// (task_lock.cpp), process start and output logging (task_spawn.cpp) and
// the calls a task makes (task_requests.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/tasks/program_lookup.h"
#include "kernel/tasks/task.h"

namespace kernel {

// The registry.
Task* find_task(uint16_t id);
// A free task id, 0 when none is.
uint16_t allocate_id();
// Enters a task in the registry and on its line, with its initialisation
// message.
Task& add_task(uint16_t id, uint16_t line, const std::string& command, uint16_t parent);
// Its socket closed or it was reaped: it leaves the registry's lines, the
// critical section and the lock queue.
void task_gone(Task& t, const char* why);
void forget_if_done(uint16_t id);

// What the task waits in: set only here, which counts the yields.
void set_wait(Task& t, TaskWait wait);

// Answers: one reply packet on the task's socket.
void reply(Task& t, int32_t value, const uint8_t* payload = nullptr, size_t n = 0);
// Ends whatever the task waits in, with this answer.
void finish_wait(Task& t, int32_t value);
// A wake-up: ends a wait_wake, or is kept for the next one.
void wake(Task& t);
bool yield_satisfied(const Task& t);

// The critical section.
void lock_call(Task& t);
void unlock_call(Task& t);
// The task leaves the section it holds and the queue for it.
void lock_forget(Task& t);
// Ends a holder whose time in the section is up.
void lock_timers(int64_t now, int64_t& next);
void reset_lock();

// Process start and the task's output.
// Starts the process; the task's socket end becomes its descriptor 3, the
// tables its descriptor 4, and its output goes to a pipe the kernel logs
// from. Returns 0 or an errno value.
// `output_ring` is the slot lent it, or -1.
int spawn_process(const ProgramStart& program, uint16_t id, uint16_t line, int output_ring, pid_t& pid, int& kernel_end,
                  int& output);
// Logs what the task wrote, line by line; `at_end`: the task is gone.
void drain_output(Task& t, bool at_end);

// One call the task made: the packet as it came.
void handle_request(Task& t, const uint8_t* packet, size_t n);

// Output rings (task_output_ring.cpp). A free slot, emptied, for a task
// about to start (-1: none is free; its output goes on its socket); it is
// the task's once ring_holder has it (set in Task::output_ring), and is
// taken back, emptied, when the task is gone. A slot lent to a task that
// did not start stays free.
int output_ring_lend();
void ring_holder(const Task& t);
void output_ring_return(Task& t);
void output_rings_reset();
// Carries out the records in the task's ring, up to a line that is full,
// or all of them when `whole` (before a call of the task, which must come
// after them, and at its end: a ring holds a few hundred bytes); false when the
// ring was broken and the task has been ended for it.
bool read_output_ring(Task& t, bool whole);

}  // namespace kernel
