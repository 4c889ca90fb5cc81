// The kernel's tasks: programs it starts as processes, each reaching the
// kernel over its own socket. The registry, the calls they make, the
// critical section, wake-ups and what happens when a task ends.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernel/lines/watch_set.h"
#include "kernel/tasks/task.h"

namespace kernel {

extern std::map<uint16_t, Task> tasks;
uint16_t lock_holder();
void reset_tasks();

// Starts the program of a command text as a task on a line. `parent` is
// the loading task or 0. Returns the task id, or a negative load result:
// -1 no such program, -2 the name is refused, -3 it could not be started.
int start_task(uint16_t line, const std::string& command, uint16_t parent);

// For tests and fuzzing: a task with no process (pid 0, nothing to signal
// or reap) whose kernel end is `sock`, one end of a SOCK_SEQPACKET socket
// pair the caller holds the other end of. It is registered as start_task
// registers a started one (on its line, with the initialisation message
// or what `parent` left on channel 1); its requests then go through
// task_readable and its hang-up through task_hung_up, as the event loop
// calls them (tasks_poll). With `output_ring` it is lent an output ring as
// a started task is (its slot in Task::output_ring). Returns its id, 0
// when no id is free.
uint16_t add_task_on_socket(uint16_t line, int sock, const std::string& name, uint16_t parent,
                            bool output_ring = false);

// Events that tasks wait for.
void tasks_line_input(uint16_t line);
void tasks_channel_posted(uint16_t channel, uint16_t addressee);
void tasks_line_drained(uint16_t line);
void tasks_wake_all();

// The tasks' output rings, read on every pass of the loop. Before the
// loop sleeps: tells the tasks it may, and false when a ring holds output
// (it must not sleep then). After: it is awake again.
void tasks_read_output_rings();
bool kernel_going_to_sleep();
void kernel_awake();
bool tasks_with_output_rings();

// Socket and output handling from the event loop.
void tasks_poll(std::vector<PollEntry>& entries);
void task_readable(uint16_t id);
void task_hung_up(uint16_t id);
void task_output_readable(uint16_t id);
void tasks_reap();
void tasks_timers(int64_t now, int64_t& next);

// What the rooms above a caller line do when its tasks are done with it,
// given at start-up (kernel/rooms.h); each may be left out.
struct CallerLineHooks {
  // A bridge took the line's input while its task runs.
  void (*input_taken)(uint16_t line) = nullptr;
  // The line came back: its last task ended, or its loader is done with it.
  void (*given_back)(uint16_t line) = nullptr;
  // The line's last task ended (after given_back).
  void (*tasks_gone)(uint16_t line) = nullptr;
};
void tasks_set_caller_hooks(CallerLineHooks hooks);
const CallerLineHooks& caller_line_hooks();

// Ends a task: SIGTERM, or SIGKILL when `hard`.
void signal_task(uint16_t id, bool hard);
bool task_alive(uint16_t id);
std::string task_label(const Task& t);

}  // namespace kernel
