/*
 * Fills in the function pointers through which the lower rooms call the rooms above them, so
 * lines.h needs none of their headers. Nothing else is started here. serve calls it first, before
 * lines are made or listeners opened.
 */
#include "kernel/rooms.h"

#include "kernel/callers/caller_port.h"
#include "kernel/callers/rlogin.h"
#include "kernel/callers/ssh.h"
#include "kernel/console/sysop.h"
#include "kernel/event_loop.h"
#include "kernel/front/front.h"
#include "kernel/lines/host_port.h"
#include "kernel/lines/lines.h"
#include "kernel/tasks/tasks.h"

namespace kernel {

void connect_rooms() {
  LineHooks lines_hooks;
  lines_hooks.front_holds_input = front_holds_input;
  lines_hooks.front_keys_room = front_keys_room;
  lines_hooks.front_keys_arrived = front_keys_arrived;
  lines_hooks.input_arrived = tasks_line_input;
  lines_hooks.output_drained = tasks_line_drained;
  lines_hooks.wake_all = tasks_wake_all;
  // Turns the holder's number into a yes or no; zero means that nobody holds the critical section.
  // Without captures, the lambda converts to a plain function pointer.
  lines_hooks.records_locked = [] { return lock_holder() != 0; };
  lines_hooks.lines_changed = [] {
    fronts_reset();
    rlogin_calls_reset();
    ssh_calls_reset();
  };
  lines_hooks.host_outputs = host_outputs;
  lines_hooks.host_set_dtr = host_set_dtr;
  lines_hooks.host_drop_backlog = host_drop_backlog;
  // Passed by value, so the local struct may end with this function.
  lines_set_hooks(lines_hooks);
  caller_set_hooks({front_start, front_terminal_type, front_end});
  caller_set_ways({rlogin_way(), ssh_way()});
  tasks_set_caller_hooks({front_input_taken, front_given_back, caller_line_check_free});
  rlogin_set_login(front_rlogin);
  ssh_set_logins({front_ssh_started, front_ssh_password, front_ssh_key, front_ssh_none, front_ssh_shell});
  sysop_set_shutdown({begin_shutdown, shutting_down});
}

}  // namespace kernel
