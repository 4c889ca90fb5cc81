// Failed logins are paid for by the address they come from, so that
// calling again buys a guesser nothing and more lines buy it no more
// guesses.
//
// Each wrong password adds a minute to its address's penalty, which runs
// down by itself, a second each second; the failures still counted are
// the minutes left, rounded up. While any are counted, password prompts
// for callers from the address are spaced out: the first waits a second
// after the failure, and each wait doubles with every failure counted, to
// at most a minute; a prompt shown takes its turn, so callers on several
// lines from one address wait one after the other. While more than five
// minutes are left, callers from the address are turned away at the
// connect.
//
// The table takes the time as an argument (the kernel's monotonic
// milliseconds), so tests step it, and it holds at most MAX_SOURCES
// addresses (when full, the one whose penalty ends first makes room).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace kernel {

class PenaltyTable {
 public:
  static constexpr int64_t FAILURE_MS = 60000;             // what one wrong password adds
  static constexpr int64_t FIRST_WAIT_MS = 1000;           // the wait after one failure
  static constexpr int64_t MAX_WAIT_MS = 60000;            // the longest wait
  static constexpr int64_t TURN_AWAY_MS = 5 * FAILURE_MS;  // callers are turned away above this
  static constexpr size_t MAX_SOURCES = 10000;

  // A wrong password from the source now; returns the failures it has
  // counted, this one included.
  int failure(const std::string& source, int64_t now);
  // A password prompt for a caller from the source is due: 0 when it may
  // be shown now (it then takes its turn), else how many milliseconds it
  // must still wait.
  int64_t password_prompt(const std::string& source, int64_t now);
  // Whether callers from the source are turned away at the connect now.
  bool turned_away(const std::string& source, int64_t now) const;
  // The failures the source has counted now.
  int failures(const std::string& source, int64_t now) const;
  // The wait between password prompts with this many failures counted.
  static int64_t wait_for(int failures);

  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    int64_t until = 0;    // when the penalty has run down
    int64_t next_at = 0;  // when the next password prompt may be shown
  };
  static int counted(const Entry& e, int64_t now);
  Entry& entry(const std::string& source, int64_t now);
  std::unordered_map<std::string, Entry> entries_;
};

// The kernel's table, for every caller line.
extern PenaltyTable penalties;

}  // namespace kernel
