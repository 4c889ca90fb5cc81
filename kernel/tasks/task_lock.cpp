// The critical section: one holder at a time, taken again by its holder
// as often as it likes (it is given back on the last unlock), and granted
// to the tasks that wait for it in the order they asked. A holder that
// keeps it past --lock-seconds is ended: one stuck or hostile task must
// not stop every other task that needs the section.
#include <algorithm>
#include <deque>

#include "kernel/base/clock.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/base/settings.h"
#include "kernel/tasks/task_parts.h"
#include "kernel/tasks/tasks.h"

namespace kernel {
namespace {

uint16_t holder = 0;
int holder_depth = 0;
int64_t held_since = 0;
std::deque<uint16_t> lock_queue;

void take(uint16_t id) {
  holder = id;
  holder_depth = 1;
  held_since = now_ms();
}

void grant_lock() {
  while (holder == 0 && !lock_queue.empty()) {
    uint16_t id = lock_queue.front();
    lock_queue.pop_front();
    Task* t = find_task(id);
    if (!t || t->gone) continue;
    take(id);
    finish_wait(*t, 0);
  }
}

void release_lock() {
  holder = 0;
  holder_depth = 0;
  sync_line_records();
  grant_lock();
}

}  // namespace

uint16_t lock_holder() { return holder; }

void reset_lock() {
  holder = 0;
  holder_depth = 0;
  lock_queue.clear();
}

void lock_call(Task& t) {
  if (holder == 0) {
    take(t.id);
    reply(t, 0);
  } else if (holder == t.id) {
    ++holder_depth;
    reply(t, 0);
  } else {
    set_wait(t, TaskWait::lock);
    lock_queue.push_back(t.id);
  }
}

void unlock_call(Task& t) {
  if (holder != t.id)
    log_line(t.line, "%s gave back the critical section without holding it", task_label(t).c_str());
  else if (--holder_depth <= 0)
    release_lock();
  reply(t, 0);
}

void lock_timers(int64_t now, int64_t& next) {
  if (holder == 0) return;
  int64_t deadline = held_since + settings.lock_seconds * 1000LL;
  if (now < deadline) {
    next = std::min(next, deadline);
    return;
  }
  Task* t = find_task(holder);
  if (!t || t->gone) {
    release_lock();
    return;
  }
  log_line(t->line, "%s held the critical section for %d seconds; it is ended", task_label(*t).c_str(),
           settings.lock_seconds);
  uint16_t id = t->id;
  signal_task(id, true);
  task_gone(*t, "critical section held too long");  // gives the section to the next in line
  forget_if_done(id);
}

void lock_forget(Task& t) {
  if (holder == t.id) {
    log_line(t.line, "%s ended holding the critical section; it is given back", task_label(t).c_str());
    release_lock();
  }
  lock_queue.erase(std::remove(lock_queue.begin(), lock_queue.end(), t.id), lock_queue.end());
}

}  // namespace kernel
