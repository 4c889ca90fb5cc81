// The critical section: one holder at a time, taken again by its holder
// as often as it likes (it is given back on the last unlock), and granted
// to the tasks that wait for it in the order they asked.
#include <algorithm>
#include <deque>

#include "kernel/lines.h"
#include "kernel/log.h"
#include "kernel/task_parts.h"

namespace kernel {
namespace {

uint16_t holder = 0;
int holder_depth = 0;
std::deque<uint16_t> lock_queue;

void grant_lock() {
  while (holder == 0 && !lock_queue.empty()) {
    uint16_t id = lock_queue.front();
    lock_queue.pop_front();
    Task* t = find_task(id);
    if (!t || t->gone) continue;
    holder = id;
    holder_depth = 1;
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
    holder = t.id;
    holder_depth = 1;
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

void lock_forget(Task& t) {
  if (holder == t.id) {
    log_line(t.line, "%s ended holding the critical section; it is given back", task_label(t).c_str());
    release_lock();
  }
  lock_queue.erase(std::remove(lock_queue.begin(), lock_queue.end(), t.id), lock_queue.end());
}

}  // namespace kernel
