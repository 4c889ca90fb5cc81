// The task registry: ids, a task's place on its line, its answers and
// wake-ups, reading its socket, and what happens when it ends.
#include "kernel/tasks/tasks.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bbs/kernel_message.h"
#include "bbs/kernel_wire.h"
#include "kernel/lines/bell_waker.h"
#include "kernel/lines/channels.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/tasks/task_parts.h"

namespace kernel {

std::map<uint16_t, Task> tasks;

namespace {

using namespace bbs::wire;

constexpr uint16_t LAST_TASK_ID = 32767;  // load_result gives the id, a positive 16-bit value

uint16_t next_id = 1;
// A header written over again and again is logged at most this often.
constexpr int64_t HEADER_LOG_MS = 10000;
int64_t header_logged_at = -HEADER_LOG_MS;
// Tasks in a yield the kernel answers: when none is, bytes on a line and
// the timers need not look at every task.
size_t yielding = 0;

bbs::InitMessage init_message(uint16_t line) {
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

// A task that sleeps on its lines' doorbells instead of in a yield
// (bbs/shared_tables.h) sleeps on its own line's bell too: whatever would
// end its yield rings that.
void ring_line_bell(uint16_t line) {
  if (tables.header && line < tables.line_count() && bbs::ring_bell_count(*tables.ring(line)))
    bell_wake(*tables.ring(line));
}

void mark_dirty(Task& t) {
  t.dirty = true;
  ring_line_bell(t.line);
}

}  // namespace

Task* find_task(uint16_t id) {
  auto it = tasks.find(id);
  return it == tasks.end() ? nullptr : &it->second;
}

uint16_t allocate_id() {
  for (int tries = 0; tries < LAST_TASK_ID; ++tries) {
    uint16_t id = next_id;
    next_id = next_id >= LAST_TASK_ID ? 1 : static_cast<uint16_t>(next_id + 1);
    if (!tasks.count(id)) return id;
  }
  return 0;
}

void reply(Task& t, int32_t value, const uint8_t* payload, size_t n) {
  if (!t.sock) return;
  uint8_t packet[sizeof(Reply) + MAX_MESSAGE];
  Reply r{value};
  std::memcpy(packet, &r, sizeof r);
  if (n > MAX_MESSAGE) n = MAX_MESSAGE;
  if (n) std::memcpy(packet + sizeof r, payload, n);
  // The task waits for this reply with nothing else in its socket, so the
  // reply always fits; a failure means the task is gone, which its
  // socket's hang-up reports.
  (void)send(t.sock.get(), packet, sizeof r + n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void set_wait(Task& t, TaskWait wait) {
  if (t.wait == TaskWait::yield) --yielding;
  if (wait == TaskWait::yield) ++yielding;
  t.wait = wait;
}

void finish_wait(Task& t, int32_t value) {
  set_wait(t, TaskWait::none);
  t.read_held = false;
  t.yield_lines.clear();
  t.dirty = false;
  reply(t, value);
}

void wake(Task& t) {
  if (t.wait == TaskWait::wake) {
    finish_wait(t, 0);
    return;
  }
  t.wake_pending = true;
  mark_dirty(t);
  if (t.wait == TaskWait::yield) finish_wait(t, 0);
}

bool yield_satisfied(const Task& t) {
  if (t.dirty) return true;
  for (uint16_t line : t.yield_lines)
    if (bbs::ring_count(*tables.ring(line)) > 0) return true;
  return false;
}

void task_gone(Task& t, const char* why) {
  if (t.gone) return;
  // What it left in its output ring goes out before it is gone.
  read_output_ring(t, true);
  if (t.gone) return;  // the ring was broken: it has been ended for that
  t.gone = true;
  // Its ring is read no more, but the slot is lent again only once its
  // process is reaped: one that outlived the end of its socket may still
  // write there, and must not write into the next task's ring.
  if (t.reaped) output_ring_return(t);
  if (why) log_line(t.line, "%s left the kernel (%s)", task_label(t).c_str(), why);
  lock_forget(t);
  if (int n = channel_drop_task(t.id)) log_line(t.line, "%d message(s) it left on channel 1 dropped", n);
  loop_close(t.sock);
  set_wait(t, TaskWait::none);
  if (!t.reaped) signal_task(t.id, false);
  Line& l = lines[t.line];
  l.tasks.erase(std::remove(l.tasks.begin(), l.tasks.end(), t.id), l.tasks.end());
  line_record_changed(t.line);
  sync_line_records();
  if (!l.host && l.tasks.empty()) {
    l.input_taken_by = 0;
    const CallerLineHooks& hooks = caller_line_hooks();
    if (hooks.given_back) hooks.given_back(t.line);
    if (hooks.tasks_gone) hooks.tasks_gone(t.line);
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

void forget_if_done(uint16_t id) {
  Task* t = find_task(id);
  if (t && t->gone && t->reaped && !t->output) tasks.erase(id);
}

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

void reset_tasks() {
  tasks.clear();
  yielding = 0;
  output_rings_reset();
  reset_lock();
  next_id = 1;
}

std::string task_label(const Task& t) { return "task " + std::to_string(t.id) + " (" + t.name + ")"; }

bool task_alive(uint16_t id) {
  Task* t = find_task(id);
  return t && !t->gone;
}

uint16_t add_task_on_socket(uint16_t line, int sock, const std::string& name, uint16_t parent, bool output_ring) {
  uint16_t id = allocate_id();
  if (id == 0) return 0;
  Task& t = add_task(id, line, name, parent);
  if (output_ring) {
    t.output_ring = output_ring_lend();
    ring_holder(t);
  }
  t.pid = 0;
  t.reaped = true;
  t.sock.reset(sock);
  t.name = name;
  return id;
}

void tasks_line_input(uint16_t line) {
  ring_line_bell(line);
  if (yielding == 0) return;
  for (auto& [id, t] : tasks)
    if (t.wait == TaskWait::yield && std::find(t.yield_lines.begin(), t.yield_lines.end(), line) != t.yield_lines.end())
      finish_wait(t, 0);
}

void tasks_channel_posted(uint16_t channel, uint16_t addressee) {
  // A line's input channel is counted in its ring's header, and whoever
  // sleeps on the line looks there.
  uint16_t line;
  bool output;
  if (channel_line(channel, line, output) && !output) ring_line_bell(line);
  for (auto& [id, t] : tasks) {
    if (t.gone || !(t.watched.count(channel) || (addressee != 0 && addressee == id))) continue;
    mark_dirty(t);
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
    mark_dirty(t);
    if (t.wait == TaskWait::yield) finish_wait(t, 0);
  }
}

void task_readable(uint16_t id) {
  Task* t = find_task(id);
  if (!t) return;
  // A task sends nothing while it waits for an answer; one that does is
  // read after the answer, and its socket is not watched till then.
  if (t->wait != TaskWait::none) {
    t->read_held = true;
    return;
  }
  if (t->gone || t->stalled_line >= 0) return;  // a stalled task is read once its line drains
  // One call a read: every call but LINE_SEND and RING_ROOM waits for its
  // answer, so the task sends nothing more until it has it, and after
  // those two it mostly sleeps on its lines' bells; another read now would
  // mostly come back empty. The socket stays in the loop's set, which says
  // when the next call is there.
  static uint8_t packet[MAX_PACKET + 64];
  iovec iov{packet, sizeof packet};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = recvmsg(t->sock.get(), &msg, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    task_gone(*t, n == 0 ? nullptr : std::strerror(errno));
  } else if ((msg.msg_flags & MSG_TRUNC) || static_cast<size_t>(n) < sizeof(Request)) {
    log_line(t->line, "%s sent a broken call of %zd bytes; it is ended", task_label(*t).c_str(), n);
    signal_task(id, true);
    task_gone(*t, "broken call");
  } else if (read_output_ring(*t, true)) {  // what it put in its ring came before this call
    handle_request(*t, packet, static_cast<size_t>(n));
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
      output_ring_return(t);
      uint16_t done = id;
      forget_if_done(done);
      break;
    }
  }
}

void tasks_timers(int64_t now, int64_t& next) {
  lock_timers(now, next);
  // The header of the tables is the kernel's: a task that wrote over it
  // would stop every task started after it from mapping them.
  if (bbs::restore_tables_header(tables) && now >= header_logged_at + HEADER_LOG_MS) {
    header_logged_at = now;
    log_kernel("the tables' header had been written over by a task; the kernel's copy is put back");
  }
  if (yielding == 0) return;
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
    uint16_t task_id = id;
    if (t.sock) {
      // Watched for calls all the time but while its output is stalled:
      // a task that waits for an answer sends nothing, so the set does not
      // change with every call and its answer.
      short events = t.stalled_line < 0 && !t.read_held ? POLLIN : 0;
      entries.push_back({t.sock.get(), events, [task_id](short revents) {
                           if (revents & POLLIN)
                             task_readable(task_id);
                           else if (revents & (POLLHUP | POLLERR | POLLNVAL))
                             task_hung_up(task_id);
                         }});
    }
    if (t.output) entries.push_back({t.output.get(), POLLIN, [task_id](short) { task_output_readable(task_id); }});
  }
}

void signal_task(uint16_t id, bool hard) {
  Task* t = find_task(id);
  if (!t || t->reaped || t->pid <= 0) return;
  int sig = hard ? SIGKILL : SIGTERM;
  if (kill(-t->pid, sig) != 0) kill(t->pid, sig);
}

namespace {
CallerLineHooks caller_hooks;
}  // namespace

void tasks_set_caller_hooks(CallerLineHooks hooks) { caller_hooks = hooks; }
const CallerLineHooks& caller_line_hooks() { return caller_hooks; }

}  // namespace kernel
