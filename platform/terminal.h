// terminal - the terminal the host runs on: raw input while it runs, and
// everything put back as it was on every way out (normal exit, SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) and around a program the host starts.
//
//   terminal_make_raw    - standard input in raw mode (no echo, no line
//                          editing, no signals from keys, CR kept as CR);
//                          false when standard input is not a terminal
//   terminal_suspend     - back to the mode found at start (a program runs)
//   terminal_resume      - raw again if it was raw before terminal_suspend
//   terminal_on_leave    - a function run before the mode is put back on a
//                          normal exit or a suspend (the screen draws its
//                          last changes and puts the cursor below them)
//   terminal_leave_text  - bytes written to standard output when a signal
//                          ends the program (reset colours, show the cursor)
#pragma once
#include <cstddef>

namespace platform {

bool terminal_make_raw();
void terminal_suspend();
void terminal_resume();
void terminal_on_leave(void (*leave)());
void terminal_leave_text(const char* text);
// Install the exit and signal handlers (done by the two functions above).
void terminal_install_handlers();
// Put the terminal back as it was (also done at exit and on signals).
void restore_terminal();

}  // namespace platform
