// The BBS front's keys. Until a task takes a caller line's input, what the
// caller types is the front's alone: it is kept here, in the kernel's own
// memory, and never written to the line's input ring, which every task maps
// and can read. So a password typed at the front (or typed ahead of its
// prompt) is never in the tables, and once read it is wiped here too.
//
// The trace shows a key when the front reads it, not when it arrived: only
// then is it known which prompt it answers, and a key read at a password
// prompt is counted, never shown.
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "kernel/front/front.h"
#include "kernel/lines/lines.h"
#include "kernel/base/log.h"
#include "kernel/tasks/tasks.h"

namespace kernel {
namespace {

void wipe_keys(Front& f) {
  if (!f.keys.empty()) sodium_memzero(f.keys.data(), f.keys.size());
  f.keys.clear();
  f.keys_read = 0;
}

}  // namespace

bool front_holds_input(uint16_t line) {
  const Line& l = lines[line];
  return !l.host && l.up && front_of(l.number).step != FrontStep::task;
}

bool front_secret_prompt(uint16_t line) {
  FrontStep s = front_of(line).step;
  return s == FrontStep::password || s == FrontStep::reg_password || s == FrontStep::reg_password_again;
}

size_t front_keys_room(uint16_t line) {
  const Front& f = front_of(line);
  size_t held = f.keys.size() - f.keys_read;
  return held >= bbs::RING_SIZE ? 0 : bbs::RING_SIZE - held;
}

void front_keys_arrived(uint16_t line, const uint8_t* bytes, size_t n) {
  Front& f = front_of(line);
  size_t kept = std::min(n, front_keys_room(line));
  if (kept < n) log_line(line, "input ring full: %zu received bytes lost", n - kept);
  f.keys.append(reinterpret_cast<const char*>(bytes), kept);
  if (front_reading(line)) front_input(line);
}

bool front_next_key(uint16_t line, uint8_t& key) {
  Line& l = lines[line];
  Front& f = front_of(l.number);
  // What the caller typed to the line's last task comes first; it was
  // traced when it arrived.
  if (bbs::ring_take(*tables.ring(line), tables.ring_data(line), key)) return true;
  if (f.keys_read >= f.keys.size()) return false;
  char& held = f.keys[f.keys_read++];
  key = static_cast<uint8_t>(held);
  held = 0;
  if (front_secret_prompt(line))
    trace_secret_key(l.trace);
  else
    trace_bytes(l.trace, "in", &key, 1);
  return true;
}

void front_keys_done(uint16_t line) {
  Front& f = front_of(line);
  trace_flush_keys(lines[line].trace);
  if (f.keys_read >= f.keys.size()) {
    wipe_keys(f);
  } else if (f.keys_read > 0) {
    // The unread keys to the front, and no copy of them left behind.
    size_t left = f.keys.size() - f.keys_read;
    std::memmove(f.keys.data(), f.keys.data() + f.keys_read, left);
    sodium_memzero(f.keys.data() + left, f.keys_read);
    f.keys.resize(left);
    f.keys_read = 0;
  }
  if (f.step == FrontStep::task) front_hand_over(line);
}

void front_input_taken(uint16_t line) {
  FrontStep step = front_of(line).step;
  if (step != FrontStep::task && step != FrontStep::idle && step != FrontStep::ended) front_hand_over(line);
}

void front_given_back(uint16_t line) {
  if (front_of(line).step == FrontStep::task) front_resume(line);
}

void front_hand_over(uint16_t line) {
  Front& f = front_of(line);
  // Keys can be held only while the front reads nothing (a password check,
  // the terminal type); at a prompt it has read them all, a password into
  // its own buffer, which the next prompt wipes.
  std::string rest = f.keys_read < f.keys.size() ? f.keys.substr(f.keys_read) : std::string();
  wipe_keys(f);
  f.step = FrontStep::task;
  if (rest.empty()) return;
  line_input(line, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  sodium_memzero(rest.data(), rest.size());
}

void front_keys_forget(uint16_t line) {
  Front& f = front_of(line);
  trace_flush_keys(lines[line].trace);
  wipe_keys(f);
}

}  // namespace kernel
