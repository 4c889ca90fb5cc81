// Starting a task's program as a process, and logging what it writes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>  // child_signals.h
#include <cstring>

#include "bbs/kernel_wire.h"
#include "kernel/base/child_signals.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/task_parts.h"
#include "kernel/tasks/tasks.h"
#include "platform/fd.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace kernel {
namespace {

using namespace bbs::wire;

// Builds the task's environment from the kernel's own. Inherited copies of the five variables are
// left out first, so that the task finds one value for each, and no ring variable at all when
// output_ring is -1.
std::vector<std::string> task_environment(uint16_t id, uint16_t line, int output_ring) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string v = *e;
    // The "=" belongs to the comparison: a variable whose longer name merely starts the same way
    // is passed on.
    if (v.rfind(std::string(ENV_FD) + "=", 0) == 0 || v.rfind(std::string(ENV_TABLES) + "=", 0) == 0 ||
        v.rfind(std::string(ENV_LINE) + "=", 0) == 0 || v.rfind(std::string(ENV_TASK) + "=", 0) == 0 ||
        v.rfind(std::string(ENV_OUTPUT_RING) + "=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back(std::string(ENV_FD) + "=" + std::to_string(TASK_SOCKET_FD));
  env.push_back(std::string(ENV_TABLES) + "=" + std::to_string(TASK_TABLES_FD));
  env.push_back(std::string(ENV_LINE) + "=" + std::to_string(line));
  env.push_back(std::string(ENV_TASK) + "=" + std::to_string(id));
  if (output_ring >= 0) env.push_back(std::string(ENV_OUTPUT_RING) + "=" + std::to_string(output_ring));
  return env;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// null at the end is the terminator posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void log_output_line(Task& t) {
  const auto* p = reinterpret_cast<const uint8_t*>(t.output_text.data());
  log_line(t.line, "%s says: %s", task_label(t).c_str(), printable_text(p, t.output_text.size()).c_str());
  t.output_text.clear();
}

}  // namespace

// pid, kernel_end and output count only when 0 is returned; the two descriptors then belong to the
// caller.
int spawn_process(const ProgramStart& program, uint16_t id, uint16_t line, int output_ring, pid_t& pid, int& kernel_end,
                  int& output) {
  int sv[2];
  // SOCK_SEQPACKET keeps packet boundaries, so each call of the task arrives as one packet.
  // Close-on-exec keeps these ends out of other tasks started later.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return errno;
  platform::Fd kernel_sock(sv[0]);
  // Copies above the task's numbers, so that dup2 always clears their
  // close-on-exec.
  platform::Fd task_first(sv[1]);
  platform::Fd task_end(fcntl(task_first.get(), F_DUPFD_CLOEXEC, 10));
  task_first.reset();
  platform::Fd task_tables(fcntl(tables.fd.get(), F_DUPFD_CLOEXEC, 10));
  int out[2];
  if (!task_end || !task_tables || pipe2(out, O_CLOEXEC) != 0) return errno;
  platform::Fd out_read(out[0]), out_write(out[1]);
  // The kernel's own ends never block it; the task's ends are other open
  // files and stay blocking.
  if (!set_nonblocking(kernel_sock.get()) || !set_nonblocking(out_read.get())) return errno;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The child carries out these actions in the order they are added. The pipe's write end was not
  // moved above 10 and may itself be descriptor 3 or 4, so it must be copied to 1 and 2 before
  // those numbers are taken over below.
  posix_spawn_file_actions_adddup2(&fa, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, out_write.get(), 2);
  posix_spawn_file_actions_adddup2(&fa, task_end.get(), TASK_SOCKET_FD);
  posix_spawn_file_actions_adddup2(&fa, task_tables.get(), TASK_TABLES_FD);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the task the leader of a new process group. It takes effect only through the
  // POSIX_SPAWN_SETPGROUP flag handed on in the next line.
  posix_spawnattr_setpgroup(&attr, 0);
  child_signal_defaults(attr, POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_strings = program.argv;
  std::vector<std::string> env_strings = task_environment(id, line, output_ring);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> env = pointers(env_strings);
  // posix_spawn returns its error number directly, so rc is used and not errno.
  int rc = posix_spawn(&pid, program.path.c_str(), &fa, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;
  kernel_end = kernel_sock.release();
  output = out_read.release();
  return 0;
}

// Reads until the pipe is empty or ended. Text without a newline stays in output_text for the next
// call, and is logged unfinished only once the output is closed.
void drain_output(Task& t, bool at_end) {
  if (!t.output) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(t.output.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // At the end an empty pipe is closed as well: a process the task started may still hold the
      // write end, and end of file might not come.
      if (n == 0 || at_end || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        loop_close(t.output);
      }
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      // A long line is logged in pieces of 300: 700 characters and a newline give 300, 300 and
      // 100. A newline right after the 300th character logs that piece once, with no empty line
      // behind it.
      if (c == '\n' || t.output_text.size() >= 300) {
        log_output_line(t);
        if (c == '\n') continue;
      }
      t.output_text += c;
    }
  }
  if (!t.output && !t.output_text.empty()) log_output_line(t);
}

// Returns the new task's id, or -1 for no such program, -2 for an empty or refused command, and -3
// when no id is free or the process does not start. The task enters the registry only after the
// spawn has worked, so a failure leaves no entry to undo.
int start_task(uint16_t line, const std::string& command, uint16_t parent) {
  std::string shown = printable_text(reinterpret_cast<const uint8_t*>(command.data()), command.size());
  ProgramStart program;
  LookupResult found = find_program(settings.programs, command, program);
  if (found != LookupResult::found) {
    log_line(line, "cannot load \"%s\": %s", shown.c_str(), lookup_result_text(found));
    return found == LookupResult::not_found ? -1 : -2;
  }
  // Needed before the spawn, because the task is told its id in its environment.
  uint16_t id = allocate_id();
  if (id == 0) {
    log_line(line, "cannot load \"%s\": no free task id", shown.c_str());
    return -3;
  }
  pid_t pid = -1;
  int sock = -1, output = -1;
  // The task checks the header as it maps the tables: it must be whole.
  if (bbs::restore_tables_header(tables))
    log_kernel("the tables' header had been written over by a task; the kernel's copy is put back");
  int ring = output_ring_lend();
  if (int e = spawn_process(program, id, line, ring, pid, sock, output)) {
    log_line(line, "cannot start %s: %s", program.path.c_str(), std::strerror(e));
    return -3;
  }
  // The process may already be running by now; what it sends waits in the socket and the pipe
  // until the kernel reads them.
  Task& t = add_task(id, line, command, parent);
  t.output_ring = ring;
  // Must follow the line above: ring_holder passes over a task whose output_ring is still -1, and
  // the slot would then count as free.
  ring_holder(t);
  t.pid = pid;
  t.sock.reset(sock);
  t.output.reset(output);
  t.name = program.path.substr(program.path.find_last_of('/') + 1);
  log_line(line, "%s started: %s (pid %d)", task_label(t).c_str(), shown.c_str(), static_cast<int>(pid));
  return id;
}

}  // namespace kernel
