// Raw mode on standard input and the handlers that put the terminal back.
#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/write_all.h"

namespace platform {
namespace {

// Switches standard input to raw mode and puts its old mode back on exit, on four ending signals
// and around a suspend. The mode read by the first terminal_make_raw is kept in saved_mode; raw
// mode is derived from that copy and put_mode_back writes it back. raw_now says whether the
// terminal is raw at present, raw_wanted whether terminal_resume should make it so again. Exit and
// suspend run leave_fn first, while a signal writes signal_text instead.
termios saved_mode{};
bool have_saved = false;
volatile sig_atomic_t raw_now = 0;
bool raw_wanted = false;
bool handlers_installed = false;
void (*leave_fn)() = nullptr;
const char* signal_text = nullptr;

// tcsetattr, again when a signal interrupts it.
int set_mode(const termios& mode) {
  int rc;
  do {
    // TCSAFLUSH lets pending output drain and discards input not yet read, so keys typed before a
    // switch do not carry over.
    rc = tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Also called from the signal handler: only async-signal-safe calls, so
// the failure is said without its reason there.
void put_mode_back(bool in_handler = false) {
  if (raw_now && have_saved) {
    if (set_mode(saved_mode) != 0) {
      if (in_handler) {
        static const char text[] = ": cannot put the terminal's mode back\n";
        write_all(STDERR_FILENO, program_invocation_short_name, strlen(program_invocation_short_name));
        write_all(STDERR_FILENO, text, sizeof text - 1);
      } else {
        std::fprintf(stderr, "%s: cannot put the terminal's mode back: %s\n", program_invocation_short_name,
                     std::strerror(errno));
      }
    }
    raw_now = 0;
  }
}

void on_exit_handler() { restore_terminal(); }

void on_signal(int sig) {
  // Only async-signal-safe calls here.
  int saved_errno = errno;
  if (signal_text) write_all(STDOUT_FILENO, signal_text, strlen(signal_text));
  put_mode_back(true);
  // The signal stays blocked while its handler runs, so the raise below takes effect on return,
  // and with the default action restored it ends the program as that signal would.
  signal(sig, SIG_DFL);
  errno = saved_errno;
  raise(sig);
}

bool apply_raw() {
  if (!have_saved) return false;
  termios raw = saved_mode;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (set_mode(raw) != 0) return false;
  raw_now = 1;
  return true;
}

}  // namespace

void terminal_install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  atexit(on_exit_handler);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int sig : signals) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // e.g. started in the background
    sigaction(sig, &sa, nullptr);
  }
}

bool terminal_make_raw() {
  if (!isatty(STDIN_FILENO)) return false;
  // Read once only: a later call may find the terminal already raw, and saving that would lose the
  // mode to go back to.
  if (!have_saved) {
    if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) return false;
    have_saved = true;
  }
  terminal_install_handlers();
  raw_wanted = true;
  return apply_raw();
}

void terminal_suspend() {
  if (leave_fn) leave_fn();
  put_mode_back();
}

void terminal_resume() {
  if (raw_wanted && !raw_now && !apply_raw())
    std::fprintf(stderr, "%s: cannot make the terminal raw again: %s\n", program_invocation_short_name,
                 std::strerror(errno));
}

void terminal_on_leave(void (*leave)()) {
  leave_fn = leave;
  terminal_install_handlers();
}

void terminal_leave_text(const char* text) {
  // Only the pointer is kept, so the text must stay valid until the program ends.
  signal_text = text;
  terminal_install_handlers();
}

void restore_terminal() {
  if (leave_fn) leave_fn();
  put_mode_back();
}

}  // namespace platform
