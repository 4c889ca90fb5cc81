// The calls a task makes: one request packet each, looked up by its code
// in a table of short handlers.
#include <algorithm>
#include <array>
#include <cstring>

#include "bbs/kernel_message.h"
#include "bbs/kernel_services.h"
#include "bbs/kernel_wire.h"
#include "kernel/lines/channels.h"
#include "kernel/base/clock.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/tasks/messages.h"
#include "kernel/tasks/task_parts.h"
#include "kernel/tasks/tasks.h"

namespace kernel {
namespace {

using namespace bbs::wire;

// One call as it came: the request and its payload.
struct Call {
  const Request& r;
  const uint8_t* payload;
  size_t length;
};

using Handler = void (*)(Task& t, const Call& c);

void yield_call(Task& t, const Call& c) {
  t.yield_lines.clear();
  for (size_t i = 0; i + 1 < c.length; i += 2) {
    uint16_t entry;
    std::memcpy(&entry, c.payload + i, 2);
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
    set_wait(t, TaskWait::yield);
    t.yield_until = now_ms() + (told ? YIELD_WATCHED_TIMEOUT_MS : YIELD_TIMEOUT_MS);
  }
  t.polled = false;
}

void wait_wake_call(Task& t, const Call&) {
  if (t.wake_pending) {
    t.wake_pending = false;
    reply(t, 0);
  } else {
    set_wait(t, TaskWait::wake);
  }
}

void wake_call(Task& t, const Call& c) {
  Task* target = find_task(c.r.a);
  if (!target || target->gone) {
    log_line(t.line, "%s woke task %u, which is not running", task_label(t).c_str(), c.r.a);
  } else {
    wake(*target);
  }
  reply(t, 0);
}

void set_mode_call(Task& t, const Call& c) {
  if (t.mode != c.r.a) trace_note(lines[t.line].trace, task_label(t) + " mode " + std::to_string(c.r.a));
  t.mode = c.r.a;
  reply(t, 0);
}

void msg_waiting_call(Task& t, const Call& c) {
  t.watched.insert(c.r.a);
  uint16_t waiting = channel_waiting(c.r.a, t.id);
  if (waiting == 0) t.polled = true;
  reply(t, waiting);
}

void msg_send_call(Task& t, const Call& c) {
  // Too long as the task's side measured it, or sent whole past the limit.
  if (c.r.b == 1 || c.length > MAX_MESSAGE) {
    log_line(t.line, "%s: a message of %zu bytes to channel %u refused (the longest is %zu)", task_label(t).c_str(),
             c.r.b == 1 ? size_t{c.r.length} : c.length, c.r.a, MAX_MESSAGE);
  } else {
    deliver_message(t.id, t.line, c.r.a, c.payload, c.length);
  }
  reply(t, 0);
}

void msg_receive_call(Task& t, const Call& c) {
  t.watched.insert(c.r.a);
  uint16_t room = c.r.b;
  if (room == 0) {
    reply(t, channel_waiting(c.r.a, t.id) ? bbs::MSG_CALL_AGAIN : 0);
    return;
  }
  Message m;
  if (!channel_take(c.r.a, t.id, m)) {
    t.polled = true;
    reply(t, 0);
    return;
  }
  // Whoever waits for this channel to empty looks again.
  tasks_channel_posted(c.r.a, 0);
  size_t k = std::min<size_t>(m.bytes.size(), room);
  if (m.bytes.size() > room)
    log_line(t.line, "%s: a message of %zu bytes on channel %u cut to its room of %u", task_label(t).c_str(),
             m.bytes.size(), c.r.a, room);
  reply(t, static_cast<int32_t>(k), m.bytes.data(), k);
}

void lock_handler(Task& t, const Call&) { lock_call(t); }
void unlock_handler(Task& t, const Call&) { unlock_call(t); }

void load_call(Task& t, const Call& c) {
  std::string command(reinterpret_cast<const char*>(c.payload), c.length);
  if (c.r.length > 0 || c.length > MAX_COMMAND) {
    log_line(t.line, "%s: a command of %zu characters refused", task_label(t).c_str(),
             c.r.length > 0 ? size_t{c.r.length} : c.length);
    t.load_result = -2;
  } else {
    int id = start_task(t.line, command, t.id);
    t.load_result = static_cast<int16_t>(id);
  }
  reply(t, 1);
}

void load_result_call(Task& t, const Call&) { reply(t, t.load_result); }

void line_send_call(Task& t, const Call& c) {
  // Counted for the task, which puts output in its ring only once every
  // LINE_SEND it sent has been carried out.
  ++t.socket_done;
  if (t.output_ring >= 0)
    tables.output_ring(static_cast<uint32_t>(t.output_ring))
        ->socket_done.store(t.socket_done, std::memory_order_release);
  if (!valid_line(c.r.a)) return;
  line_output(c.r.a, c.payload, c.length);
  if (line_output_full(c.r.a)) {
    t.stalled_line = c.r.a;
    line_hold_writer(c.r.a);
  }
}

// The loop looks at the ring's room on its next pass.
void ring_room_call(Task&, const Call&) {}

// The task's output ring has been read before this call came to its handler.
void output_call(Task&, const Call&) {}

void line_control_call(Task& t, const Call& c) {
  if (valid_line(c.r.a)) line_control(c.r.a, c.r.b != 0);
  reply(t, 0);
}

void purge_output_call(Task& t, const Call& c) {
  if (valid_line(c.r.a)) line_purge_output(c.r.a);
  reply(t, 0);
}

void purge_input_call(Task& t, const Call& c) {
  if (valid_line(c.r.a)) line_purge_input(c.r.a);
  reply(t, 0);
}

constexpr size_t CALL_CODES = OP_OUTPUT + 1;

constexpr std::array<Handler, CALL_CODES> handlers = [] {
  std::array<Handler, CALL_CODES> h{};
  h[OP_YIELD] = yield_call;
  h[OP_WAIT_WAKE] = wait_wake_call;
  h[OP_WAKE] = wake_call;
  h[OP_SET_MODE] = set_mode_call;
  h[OP_MSG_WAITING] = msg_waiting_call;
  h[OP_MSG_SEND] = msg_send_call;
  h[OP_MSG_RECEIVE] = msg_receive_call;
  h[OP_LOCK] = lock_handler;
  h[OP_UNLOCK] = unlock_handler;
  h[OP_LOAD] = load_call;
  h[OP_LOAD_RESULT] = load_result_call;
  h[OP_LINE_SEND] = line_send_call;
  h[OP_LINE_CONTROL] = line_control_call;
  h[OP_PURGE_OUTPUT] = purge_output_call;
  h[OP_PURGE_INPUT] = purge_input_call;
  h[OP_RING_ROOM] = ring_room_call;
  h[OP_OUTPUT] = output_call;
  return h;
}();

}  // namespace

void handle_request(Task& t, const uint8_t* packet, size_t n) {
  Request r;
  std::memcpy(&r, packet, sizeof r);
  Call c{r, packet + sizeof r, n - sizeof r};
  Handler h = r.op < handlers.size() ? handlers[r.op] : nullptr;
  if (!h) {
    log_line(t.line, "%s made an unknown call %u", task_label(t).c_str(), r.op);
    reply(t, -1);
    return;
  }
  h(t, c);
}

}  // namespace kernel
