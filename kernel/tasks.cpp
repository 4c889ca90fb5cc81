/*
 * Runs the tasks, which are processes that talk to the kernel over a socket each. The loop polls
 * what tasks_poll gives it; a readable socket goes through task_readable to handle_request, which
 * replies, or leaves the task in a wait that finish_wait ends later. A task that waits, or whose
 * output line is full, is not read from. Hang-ups, broken calls and reaped processes all lead to
 * task_gone, and forget_if_done erases the task once its process is reaped and its output closed
 * too. The critical section's holder and queue are shared by all these paths.
 */
#include "kernel/tasks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "bbs/kernel_message.h"
#include "bbs/kernel_services.h"
#include "bbs/kernel_wire.h"
#include "kernel/caller_port.h"
#include "kernel/channels.h"
#include "kernel/child_signals.h"
#include "kernel/clock.h"
#include "kernel/lines.h"
#include "kernel/log.h"
#include "kernel/messages.h"
#include "kernel/program_lookup.h"
#include "kernel/settings.h"

extern char** environ;

namespace kernel {

// A std::map keeps its elements in place when others are added, so a Task& stays good while
// OP_LOAD enters a new task. Only erasing the task itself, in forget_if_done or reset_tasks, ends
// it.
std::map<uint16_t, Task> tasks;

namespace {

using namespace bbs::wire;

// Longest a yield waits when the task said what it waits for (a line or a
// channel it found empty): every change it waits for wakes it anyway.
constexpr int64_t YIELD_WATCHED_TIMEOUT_MS = 1000;

constexpr uint16_t LAST_TASK_ID = 32767;  // load_result gives the id, a positive 16-bit value

// 0 means that nobody holds the critical section; task ids start at 1.
uint16_t holder = 0;
int holder_depth = 0;
// Holds ids and not pointers, so an entry is looked up afresh when its turn comes.
std::deque<uint16_t> lock_queue;
uint16_t next_id = 1;

Task* find_task(uint16_t id) {
  auto it = tasks.find(id);
  return it == tasks.end() ? nullptr : &it->second;
}

// Goes round from 1 to 32767 and back to 1, so a freed id is not given out again at once. An id
// stays taken while its task is in the map, even after the task is gone. Returns 0 when a full
// round finds none free.
uint16_t allocate_id() {
  for (int tries = 0; tries < LAST_TASK_ID; ++tries) {
    uint16_t id = next_id;
    next_id = next_id >= LAST_TASK_ID ? 1 : static_cast<uint16_t>(next_id + 1);
    if (!tasks.count(id)) return id;
  }
  return 0;
}

void reply(Task& t, int32_t value, const uint8_t* payload = nullptr, size_t n = 0) {
  if (t.sock < 0) return;
  uint8_t packet[sizeof(Reply) + MAX_MESSAGE];
  Reply r{value};
  std::memcpy(packet, &r, sizeof r);
  if (n > MAX_MESSAGE) n = MAX_MESSAGE;
  if (n) std::memcpy(packet + sizeof r, payload, n);
  // The task waits for this reply with nothing else in its socket, so the
  // reply always fits; a failure means the task is gone, which its
  // socket's hang-up reports.
  (void)send(t.sock, packet, sizeof r + n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Ends any wait with the reply the task is blocked on. With the wait back at none, tasks_poll asks
// for the task's calls again; `dirty` is cleared because this reply has told the task to look.
void finish_wait(Task& t, int32_t value) {
  t.wait = TaskWait::none;
  t.yield_lines.clear();
  t.dirty = false;
  reply(t, value);
}

// A wake-up: ends a wait_wake, or is kept for the next one.
void wake(Task& t) {
  if (t.wait == TaskWait::wake) {
    finish_wait(t, 0);
    return;
  }
  // Wakes do not add up: two before the next wait_wake end just that one wait. A yield ends at
  // once as well, but the wake-up stays pending for the wait_wake that may follow.
  t.wake_pending = true;
  t.dirty = true;
  if (t.wait == TaskWait::yield) finish_wait(t, 0);
}

// Looks at the lines' input rings themselves, so input that came between the task's own look and
// its yield is not missed.
bool yield_satisfied(const Task& t) {
  if (t.dirty) return true;
  for (uint16_t line : t.yield_lines)
    if (bbs::ring_count(*tables.ring(line)) > 0) return true;
  return false;
}

void grant_lock() {
  while (holder == 0 && !lock_queue.empty()) {
    uint16_t id = lock_queue.front();
    lock_queue.pop_front();
    Task* t = find_task(id);
    // A task that ended while queued is passed over, and the loop goes on to the next one.
    if (!t || t->gone) continue;
    holder = id;
    holder_depth = 1;
    finish_wait(*t, 0);
  }
}

// The line records are synced after the old holder has let go and before the next one gets its
// reply, so the next holder starts after the sync.
void release_lock() {
  holder = 0;
  holder_depth = 0;
  sync_line_records();
  grant_lock();
}

bbs::InitMessage init_message(uint16_t line) {
  // Zeroed first, because add_task copies the struct into the message byte for byte and fields not
  // set here must go out as zero.
  bbs::InitMessage m{};
  m.type = bbs::MSG_INIT;
  m.line = line;
  m.input_channel = input_channel_of(line);
  m.output_channel = output_channel_of(line);
  m.user_table = tables.user_table_address();
  m.line_table = tables.line_table_address();
  m.line_count = static_cast<int>(lines.size());
  return m;
}

// The kernel's own environment with the four task variables replaced. Old values are left out
// first, so that each name appears once; the "=" in the comparison lets a longer name with the
// same beginning through.
std::vector<std::string> task_environment(uint16_t id, uint16_t line) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string v = *e;
    if (v.rfind(std::string(ENV_FD) + "=", 0) == 0 || v.rfind(std::string(ENV_TABLES) + "=", 0) == 0 ||
        v.rfind(std::string(ENV_LINE) + "=", 0) == 0 || v.rfind(std::string(ENV_TASK) + "=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back(std::string(ENV_FD) + "=" + std::to_string(TASK_SOCKET_FD));
  env.push_back(std::string(ENV_TABLES) + "=" + std::to_string(TASK_TABLES_FD));
  env.push_back(std::string(ENV_LINE) + "=" + std::to_string(line));
  env.push_back(std::string(ENV_TASK) + "=" + std::to_string(id));
  return env;
}

// The pointers lead into `strings`, which must outlive them and not change until posix_spawn has
// returned. The closing null is what ends argv and the environment.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Starts the process; the task's socket end becomes its descriptor 3, the
// tables its descriptor 4, and its output goes to a pipe the kernel logs
// from.
int spawn_process(const ProgramStart& program, uint16_t id, uint16_t line, pid_t& pid, int& kernel_end, int& output) {
  int sv[2];
  // SOCK_SEQPACKET keeps packet borders, so one receive gives one call. Close-on-exec keeps the
  // kernel's end out of other tasks; a copy there would hold the connection open after the kernel
  // closed its own.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return errno;
  // Copies above the task's numbers, so that dup2 always clears their
  // close-on-exec.
  int task_end = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
  close(sv[1]);
  int task_tables = fcntl(tables.fd, F_DUPFD_CLOEXEC, 10);
  int out[2];
  if (task_end < 0 || task_tables < 0 || pipe2(out, O_CLOEXEC) != 0) {
    // Saved before the closes below, which may change errno.
    int e = errno;
    close(sv[0]);
    if (task_end >= 0) close(task_end);
    if (task_tables >= 0) close(task_tables);
    return e;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Without this the task would share the kernel's standard input and could take the sysop's
  // commands.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_adddup2(&fa, task_end, TASK_SOCKET_FD);
  posix_spawn_file_actions_adddup2(&fa, task_tables, TASK_TABLES_FD);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Makes the task leader of a process group of its own, with its pid as the group's number;
  // signal_task relies on this to reach the task's children too.
  posix_spawnattr_setpgroup(&attr, 0);
  child_signal_defaults(attr, POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_strings = program.argv;
  std::vector<std::string> env_strings = task_environment(id, line);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> env = pointers(env_strings);
  int rc = posix_spawn(&pid, program.path.c_str(), &fa, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The kernel must not keep the task's ends open: while it held them, neither the socket would
  // report a hang-up nor the pipe its end when the task ends.
  close(task_end);
  close(task_tables);
  close(out[1]);
  // posix_spawn returns the error number itself and does not promise to set errno.
  if (rc != 0) {
    close(sv[0]);
    close(out[0]);
    return rc;
  }
  // The kernel serves every task from one loop, and drain_output reads until nothing is left; a
  // blocking pipe would halt it there.
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  kernel_end = sv[0];
  output = out[0];
  return 0;
}

void task_gone(Task& t, const char* why) {
  if (t.gone) return;
  // Set before anything else: release_lock below may grant the lock, and grant_lock passes over
  // tasks that are gone. It also makes a second call harmless, as when a hang-up is followed by
  // the reaping of the same task.
  t.gone = true;
  if (why) log_line(t.line, "%s left the kernel (%s)", task_label(t).c_str(), why);
  if (holder == t.id) {
    log_line(t.line, "%s ended holding the critical section; it is given back", task_label(t).c_str());
    release_lock();
  }
  lock_queue.erase(std::remove(lock_queue.begin(), lock_queue.end(), t.id), lock_queue.end());
  if (int n = channel_drop_task(t.id)) log_line(t.line, "%d message(s) it left on channel 1 dropped", n);
  if (t.sock >= 0) close(t.sock);
  t.sock = -1;
  t.wait = TaskWait::none;
  // A process may close its socket and run on. It is asked to end with SIGTERM, and its entry
  // stays until it is reaped.
  if (!t.reaped) signal_task(t.id, false);
  Line& l = lines[t.line];
  l.tasks.erase(std::remove(l.tasks.begin(), l.tasks.end(), t.id), l.tasks.end());
  line_record_changed(t.line);
  sync_line_records();
  // The last task of a caller line has ended: the input belongs to the line again, a front that
  // waited for a task goes on, and the line is checked for being free.
  if (!l.host && l.tasks.empty()) {
    l.input_taken_by = 0;
    if (l.front.step == FrontStep::task) front_resume(t.line);
    caller_line_check_free(t.line);
  }
  // A host line with no task left shows no link, however its link ended,
  // and its line control goes off as a closed port's does: the host sees
  // the carrier go instead of waiting for a bridge that is gone.
  if (l.host && l.tasks.empty()) {
    reset_line_record(t.line);
    line_control(t.line, false);
  }
  // A bridge that ended without handing its caller back (killed, crashed):
  // the caller's waiting task is woken as the bridge would have done, so
  // the caller returns to the BBS.
  for (Line& bridged : lines) {
    if (bridged.host || bridged.input_taken_by != t.id) continue;
    bridged.input_taken_by = 0;
    log_line(bridged.number, "%s ended with the line's input; its tasks are woken", task_label(t).c_str());
    for (uint16_t id : bridged.tasks) {
      Task* waiting = find_task(id);
      if (waiting && !waiting->gone) wake(*waiting);
    }
  }
}

// Logs the task's output line by line and keeps an unfinished line in output_text for the next
// read. With at_end the pipe is closed even if it is merely empty, since a child of the task may
// still hold its other end open.
void drain_output(Task& t, bool at_end) {
  if (t.output < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(t.output, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || at_end || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(t.output);
        t.output = -1;
      }
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      // A line is logged in pieces of 300 characters. The 301st finds the text full, has it logged
      // and begins the next piece; if it is a newline it is dropped, so exactly 300 characters
      // make one log line and no empty one.
      if (c == '\n' || t.output_text.size() >= 300) {
        const auto* p = reinterpret_cast<const uint8_t*>(t.output_text.data());
        log_line(t.line, "%s says: %s", task_label(t).c_str(), printable_text(p, t.output_text.size()).c_str());
        t.output_text.clear();
        if (c == '\n') continue;
      }
      t.output_text += c;
    }
  }
  if (t.output < 0 && !t.output_text.empty()) {
    const auto* p = reinterpret_cast<const uint8_t*>(t.output_text.data());
    log_line(t.line, "%s says: %s", task_label(t).c_str(), printable_text(p, t.output_text.size()).c_str());
    t.output_text.clear();
  }
}

void forget_if_done(uint16_t id) {
  Task* t = find_task(id);
  // The socket's end, the reaping and the pipe's end come in no fixed order, so each path calls
  // this and the last one erases the task. References to the task are dead afterwards.
  if (t && t->gone && t->reaped && t->output < 0) tasks.erase(id);
}

// Enters a task in the registry and on its line, with its initialisation
// message.
Task& add_task(uint16_t id, uint16_t line, const std::string& command, uint16_t parent) {
  Task& t = tasks[id];
  t.id = id;
  t.command = command;
  t.line = line;
  t.parent = parent;
  // Its initialisation message: what the loading task left on channel 1
  // for it, or the kernel's own.
  if (parent == 0 || channel_address_pending(parent, id) == 0) {
    bbs::InitMessage m = init_message(line);
    Message msg;
    msg.bytes.assign(reinterpret_cast<const uint8_t*>(&m), reinterpret_cast<const uint8_t*>(&m) + sizeof m);
    msg.addressee = id;
    channel_post(bbs::CHANNEL_INIT, std::move(msg));
  }
  lines[line].tasks.push_back(id);
  line_record_changed(line);
  sync_line_records();
  return t;
}

void handle_request(Task& t, const uint8_t* packet, size_t n) {
  Request r;
  std::memcpy(&r, packet, sizeof r);
  const uint8_t* payload = packet + sizeof r;
  size_t length = n - sizeof r;
  switch (r.op) {
    case OP_YIELD: {
      t.yield_lines.clear();
      // The payload is a row of 16-bit entries, each a line or a channel marked with
      // YIELD_CHANNEL; an odd byte at the end is ignored.
      for (size_t i = 0; i + 1 < length; i += 2) {
        uint16_t entry;
        std::memcpy(&entry, payload + i, 2);
        if (entry & YIELD_CHANNEL) {
          // An input channel it found empty in the tables, as OP_MSG_WAITING
          // would have: watched from now on, and a message that came since
          // ends the yield at once.
          uint16_t channel = entry & ~YIELD_CHANNEL;
          t.watched.insert(channel);
          t.polled = true;
          if (channel_waiting(channel, t.id)) t.dirty = true;
        } else if (valid_line(entry)) {
          t.yield_lines.push_back(entry);
        }
      }
      if (yield_satisfied(t)) {
        finish_wait(t, 0);
      } else {
        // A task that said what it waits for (lines it found empty, a
        // channel it found empty) is woken when that changes; the timeout
        // is only a safety net. A bare yield gets the short one.
        bool told = !t.yield_lines.empty() || t.polled;
        t.wait = TaskWait::yield;
        t.yield_until = now_ms() + (told ? YIELD_WATCHED_TIMEOUT_MS : YIELD_TIMEOUT_MS);
      }
      // Looks at empty channels count for one yield only; without new ones or named lines the next
      // yield gets the short timeout.
      t.polled = false;
      return;
    }
    case OP_WAIT_WAKE:
      // A wake-up that came before the wait is used up here, so the order of the two calls does
      // not matter.
      if (t.wake_pending) {
        t.wake_pending = false;
        reply(t, 0);
      } else {
        t.wait = TaskWait::wake;
      }
      return;
    case OP_WAKE: {
      Task* target = find_task(r.a);
      if (!target || target->gone) {
        log_line(t.line, "%s woke task %u, which is not running", task_label(t).c_str(), r.a);
      } else {
        wake(*target);
      }
      reply(t, 0);
      return;
    }
    case OP_SET_MODE:
      if (t.mode != r.a) trace_note(lines[t.line].trace, task_label(t) + " mode " + std::to_string(r.a));
      t.mode = r.a;
      reply(t, 0);
      return;
    case OP_MSG_WAITING: {
      t.watched.insert(r.a);
      uint16_t waiting = channel_waiting(r.a, t.id);
      if (waiting == 0) t.polled = true;
      reply(t, waiting);
      return;
    }
    case OP_MSG_SEND:
      // Too long as the task's side measured it, or sent whole past the limit.
      if (r.b == 1 || length > MAX_MESSAGE) {
        log_line(t.line, "%s: a message of %zu bytes to channel %u refused (the longest is %zu)", task_label(t).c_str(),
                 r.b == 1 ? size_t{r.length} : length, r.a, MAX_MESSAGE);
      } else {
        deliver_message(t.id, t.line, r.a, payload, length);
      }
      reply(t, 0);
      return;
    case OP_MSG_RECEIVE: {
      t.watched.insert(r.a);
      uint16_t room = r.b;
      // A room of 0 only asks whether a message is there; nothing is taken from the channel.
      if (room == 0) {
        reply(t, channel_waiting(r.a, t.id) ? bbs::MSG_CALL_AGAIN : 0);
        return;
      }
      Message m;
      if (!channel_take(r.a, t.id, m)) {
        t.polled = true;
        reply(t, 0);
        return;
      }
      // Whoever waits for this channel to empty looks again.
      tasks_channel_posted(r.a, 0);
      // The message has already left the channel, so what does not fit is lost: 100 bytes for a
      // room of 80 give a reply of 80, and 20 are dropped.
      size_t k = std::min<size_t>(m.bytes.size(), room);
      if (m.bytes.size() > room)
        log_line(t.line, "%s: a message of %zu bytes on channel %u cut to its room of %u", task_label(t).c_str(),
                 m.bytes.size(), r.a, room);
      reply(t, static_cast<int32_t>(k), m.bytes.data(), k);
      return;
    }
    case OP_LOCK:
      if (holder == 0) {
        holder = t.id;
        holder_depth = 1;
        reply(t, 0);
      } else if (holder == t.id) {
        ++holder_depth;
        reply(t, 0);
      } else {
        // No reply is sent now, which is what holds the task; grant_lock sends it when its turn
        // comes.
        t.wait = TaskWait::lock;
        lock_queue.push_back(t.id);
      }
      return;
    case OP_UNLOCK:
      // Locks are counted: after three by the same task the depth goes 3, 2, 1, 0, and only the
      // third unlock releases. A task that does not hold the lock changes nothing but still gets
      // its reply, as it waits for one.
      if (holder != t.id)
        log_line(t.line, "%s gave back the critical section without holding it", task_label(t).c_str());
      else if (--holder_depth <= 0)
        release_lock();
      reply(t, 0);
      return;
    case OP_LOAD: {
      std::string command(reinterpret_cast<const char*>(payload), length);
      if (r.length > 0 || length > MAX_COMMAND) {
        log_line(t.line, "%s: a command of %zu characters refused", task_label(t).c_str(),
                 r.length > 0 ? size_t{r.length} : length);
        t.load_result = -2;
      } else {
        int id = start_task(t.line, command, t.id);
        t.load_result = static_cast<int16_t>(id);
      }
      // The answer is 1 whether or not the program started; the id or the negative error code is
      // fetched with OP_LOAD_RESULT.
      reply(t, 1);
      return;
    }
    case OP_LOAD_RESULT: reply(t, t.load_result); return;
    case OP_LINE_SEND:
      if (!valid_line(r.a)) return;
      line_output(r.a, payload, length);
      // While the line is full the task's further calls stay unread in its socket, which holds a
      // fast writer back. tasks_line_drained lets it go on.
      if (line_output_full(r.a)) t.stalled_line = r.a;
      return;
    case OP_RING_ROOM: return;  // the loop looks at the ring's room on its next pass
    case OP_LINE_CONTROL:
      if (valid_line(r.a)) line_control(r.a, r.b != 0);
      reply(t, 0);
      return;
    case OP_PURGE_OUTPUT:
      if (valid_line(r.a)) line_purge_output(r.a);
      reply(t, 0);
      return;
    case OP_PURGE_INPUT:
      if (valid_line(r.a)) line_purge_input(r.a);
      reply(t, 0);
      return;
    default:
      log_line(t.line, "%s made an unknown call %u", task_label(t).c_str(), r.op);
      // Answered all the same, so that the task does not wait forever.
      reply(t, -1);
      return;
  }
}

}  // namespace

uint16_t lock_holder() { return holder; }

void reset_tasks() {
  tasks.clear();
  holder = 0;
  holder_depth = 0;
  lock_queue.clear();
  next_id = 1;
}

std::string task_label(const Task& t) { return "task " + std::to_string(t.id) + " (" + t.name + ")"; }

bool task_alive(uint16_t id) {
  Task* t = find_task(id);
  // A task that has left may still be in the map, waiting to be reaped or for the end of its
  // output.
  return t && !t->gone;
}

// Returns the new task's id, or -1 when the program is not found, -2 when the lookup fails in
// another way, and -3 when no id is free or the process cannot be started.
int start_task(uint16_t line, const std::string& command, uint16_t parent) {
  std::string shown = printable_text(reinterpret_cast<const uint8_t*>(command.data()), command.size());
  ProgramStart program;
  LookupResult found = find_program(settings.programs, command, program);
  if (found != LookupResult::found) {
    log_line(line, "cannot load \"%s\": %s", shown.c_str(), lookup_result_text(found));
    return found == LookupResult::not_found ? -1 : -2;
  }
  uint16_t id = allocate_id();
  if (id == 0) {
    log_line(line, "cannot load \"%s\": no free task id", shown.c_str());
    return -3;
  }
  pid_t pid = -1;
  int sock = -1, output = -1;
  if (int e = spawn_process(program, id, line, pid, sock, output)) {
    log_line(line, "cannot start %s: %s", program.path.c_str(), std::strerror(e));
    return -3;
  }
  // The process may already be running, but its calls wait in the socket until the loop polls it,
  // and by then the task and its initialisation message are in place.
  Task& t = add_task(id, line, command, parent);
  t.pid = pid;
  t.sock = sock;
  t.output = output;
  t.name = program.path.substr(program.path.find_last_of('/') + 1);
  log_line(line, "%s started: %s (pid %d)", task_label(t).c_str(), shown.c_str(), static_cast<int>(pid));
  return id;
}

// Enters a task that has no child process to start or wait for: pid 0 keeps signal_task away and
// `reaped` is true from the start. The socket is closed by task_gone later; when 0 is returned it
// has not been touched.
uint16_t add_task_on_socket(uint16_t line, int sock, const std::string& name, uint16_t parent) {
  uint16_t id = allocate_id();
  if (id == 0) return 0;
  Task& t = add_task(id, line, name, parent);
  t.pid = 0;
  t.reaped = true;
  t.sock = sock;
  t.name = name;
  return id;
}

void tasks_line_input(uint16_t line) {
  for (auto& [id, t] : tasks)
    if (t.wait == TaskWait::yield && std::find(t.yield_lines.begin(), t.yield_lines.end(), line) != t.yield_lines.end())
      finish_wait(t, 0);
}

void tasks_channel_posted(uint16_t channel, uint16_t addressee) {
  for (auto& [id, t] : tasks) {
    if (t.gone || !(t.watched.count(channel) || (addressee != 0 && addressee == id))) continue;
    // Kept for a task that is not in a yield now, so that its next yield returns at once and the
    // message is not missed.
    t.dirty = true;
    if (t.wait == TaskWait::yield) finish_wait(t, 0);
  }
}

void tasks_line_drained(uint16_t line) {
  if (!valid_line(line) || line_output_full(line)) return;
  for (auto& [id, t] : tasks)
    if (t.stalled_line == line) t.stalled_line = -1;
}

void tasks_wake_all() {
  for (auto& [id, t] : tasks) {
    t.dirty = true;
    if (t.wait == TaskWait::yield) finish_wait(t, 0);
  }
}

void task_readable(uint16_t id) {
  Task* t = find_task(id);
  if (!t) return;
  static uint8_t packet[MAX_PACKET + 64];
  // OP_LINE_SEND and OP_RING_ROOM get no reply, so several may be queued and are read in one go,
  // until a call starts a wait or fills a line.
  while (!t->gone && t->wait == TaskWait::none && t->stalled_line < 0) {
    iovec iov{packet, sizeof packet};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = recvmsg(t->sock, &msg, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      task_gone(*t, n == 0 ? nullptr : std::strerror(errno));
      break;
    }
    // A packet larger than the buffer arrives cut, and one shorter than a Request has no full
    // header. Neither can be answered sensibly, so the task is killed.
    if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) < sizeof(Request)) {
      log_line(t->line, "%s sent a broken call of %zd bytes; it is ended", task_label(*t).c_str(), n);
      signal_task(id, true);
      task_gone(*t, "broken call");
      break;
    }
    handle_request(*t, packet, static_cast<size_t>(n));
    // Every call but these two waits for its answer: the task sends
    // nothing more until it has it, so another read now would come back
    // empty (poll says when the next call is there).
    uint8_t op = packet[0];
    if (op != OP_LINE_SEND && op != OP_RING_ROOM) break;
  }
  forget_if_done(id);
}

void task_hung_up(uint16_t id) {
  Task* t = find_task(id);
  if (!t) return;
  task_gone(*t, nullptr);
  forget_if_done(id);
}

void task_output_readable(uint16_t id) {
  Task* t = find_task(id);
  if (!t) return;
  drain_output(*t, false);
  forget_if_done(id);
}

void tasks_reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (auto& [id, t] : tasks) {
      if (t.pid != pid || t.reaped) continue;
      t.reaped = true;
      drain_output(t, true);
      if (WIFEXITED(status))
        log_line(t.line, "%s ended with exit status %d", task_label(t).c_str(), WEXITSTATUS(status));
      else if (WIFSIGNALED(status))
        log_line(t.line, "%s was ended by signal %d (%s)", task_label(t).c_str(), WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
      task_gone(t, nullptr);
      // `id` lives in the map element that forget_if_done may erase, hence the copy; the break
      // must follow, since the loop could not step on from an erased element.
      uint16_t done = id;
      forget_if_done(done);
      break;
    }
  }
}

// Ends the yields whose time is up and lowers `next` to the earliest deadline left, so that the
// loop sleeps no longer than that. Waits for a wake-up or the lock have no deadline.
void tasks_timers(int64_t now, int64_t& next) {
  for (auto& [id, t] : tasks) {
    if (t.wait != TaskWait::yield) continue;
    if (t.yield_until <= now)
      finish_wait(t, 0);
    else
      next = std::min(next, t.yield_until);
  }
}

void tasks_poll(std::vector<PollEntry>& entries) {
  for (auto& [id, t] : tasks) {
    // The callbacks hold the id and not the task, which may have been erased by the time they run;
    // the lookup then finds nothing.
    uint16_t task_id = id;
    if (t.sock >= 0) {
      // With no events asked for, poll still reports a hang-up, so the end of a waiting task is
      // noticed. When there is input as well, the input goes first and the last calls of an ended
      // task are read.
      short events = t.wait == TaskWait::none && t.stalled_line < 0 ? POLLIN : 0;
      entries.push_back({t.sock, events, [task_id](short revents) {
                           if (revents & POLLIN)
                             task_readable(task_id);
                           else if (revents & (POLLHUP | POLLERR | POLLNVAL))
                             task_hung_up(task_id);
                         }});
    }
    if (t.output >= 0) entries.push_back({t.output, POLLIN, [task_id](short) { task_output_readable(task_id); }});
  }
}

void signal_task(uint16_t id, bool hard) {
  Task* t = find_task(id);
  // A reaped task's pid may belong to another process by now, and a pid of 0 would make kill
  // signal the kernel's own group.
  if (!t || t->reaped || t->pid <= 0) return;
  int sig = hard ? SIGKILL : SIGTERM;
  // The whole group first, and the process alone if the group cannot be signalled.
  if (kill(-t->pid, sig) != 0) kill(t->pid, sig);
}

}  // namespace kernel
