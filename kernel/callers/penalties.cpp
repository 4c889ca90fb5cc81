/*
 * Stores for each address the moment its penalty ends and derives the failure count from the time
 * left, so nothing has to tick. A failure moves that end out and sets the next prompt time, which
 * password_prompt checks and moves on. Run-down entries go when their address next asks for a
 * prompt or when the table is full.
 */
#include "kernel/callers/penalties.h"

#include <algorithm>

namespace kernel {

PenaltyTable penalties;

int PenaltyTable::counted(const Entry& e, int64_t now) {
  if (e.until <= now) return 0;
  return static_cast<int>((e.until - now + FAILURE_MS - 1) / FAILURE_MS);
}

int64_t PenaltyTable::wait_for(int failures) {
  if (failures <= 0) return 0;
  int64_t wait = FIRST_WAIT_MS;
  // Doubling stops at the cap, so a huge count cannot overflow: 6 failures give 32 s, 7 reach 64
  // s, cut to 60.
  for (int i = 1; i < failures && wait < MAX_WAIT_MS; ++i) wait *= 2;
  return std::min(wait, MAX_WAIT_MS);
}

PenaltyTable::Entry& PenaltyTable::entry(const std::string& source, int64_t now) {
  auto it = entries_.find(source);
  if (it != entries_.end()) return it->second;
  if (entries_.size() >= MAX_SOURCES) {
    std::erase_if(entries_, [now](const auto& e) { return e.second.until <= now; });
    if (entries_.size() >= MAX_SOURCES)
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const auto& a, const auto& b) { return a.second.until < b.second.until; }));
  }
  return entries_[source];
}

int PenaltyTable::failure(const std::string& source, int64_t now) {
  Entry& e = entry(source, now);
  // A penalty already over restarts from now, not from its past end.
  e.until = std::max(e.until, now) + FAILURE_MS;
  int n = counted(e, now);
  e.next_at = now + wait_for(n);
  return n;
}

int64_t PenaltyTable::password_prompt(const std::string& source, int64_t now) {
  auto it = entries_.find(source);
  if (it == entries_.end()) return 0;
  Entry& e = it->second;
  int n = counted(e, now);
  if (n == 0) {
    entries_.erase(it);
    return 0;
  }
  if (now < e.next_at) return e.next_at - now;
  e.next_at = now + wait_for(n);
  return 0;
}

bool PenaltyTable::turned_away(const std::string& source, int64_t now) const {
  auto it = entries_.find(source);
  // Five failures leave at most exactly TURN_AWAY_MS, so it takes a sixth.
  return it != entries_.end() && it->second.until - now > TURN_AWAY_MS;
}

int PenaltyTable::failures(const std::string& source, int64_t now) const {
  auto it = entries_.find(source);
  return it == entries_.end() ? 0 : counted(it->second, now);
}

}  // namespace kernel
