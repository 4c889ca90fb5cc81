// Keeps a flood of like log lines (refused connections, say) from filling
// the disk: per source, the first few lines of a window are written, the
// rest only counted, and the count is reported once the window is over.
// Every source together is held to a larger burst as well, so many sources
// at once cannot flood the log either. Part of the wire library (header
// only), so the kernel and the host use the same throttle.
//
//   admit(source, now)  - whether to write this line; `left_out` is what was
//                         left out of this source's last window, to be
//                         reported before the line
//   expired(now)        - the counts of windows that are over with no line
//                         since, to be reported (each once)
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class LogThrottle {
 public:
  // The key under which lines left out by the overall burst are counted.
  static constexpr const char* ALL_SOURCES = "all sources";

  struct Verdict {
    bool write = true;
    uint64_t left_out = 0;
  };

  LogThrottle(unsigned burst = 5, int64_t window_seconds = 60, unsigned overall_burst = 40, size_t max_sources = 1024)
      : burst_(burst), window_(window_seconds), overall_burst_(overall_burst), max_sources_(max_sources) {}

  Verdict admit(const std::string& source, int64_t now) {
    Verdict verdict;
    Window& overall = roll(overall_, now, verdict_sink_);
    auto it = sources_.find(source);
    if (it == sources_.end()) {
      if (sources_.size() >= max_sources_) forget_oldest();
      it = sources_.emplace(source, Window{now, 0, 0}).first;
    }
    Window& own = roll(it->second, now, verdict.left_out);
    if (own.written >= burst_) {
      ++own.left_out;
      verdict.write = false;
      return verdict;
    }
    if (overall.written >= overall_burst_) {
      // Counted under this source, so its count is reported when its own
      // window is over.
      ++own.left_out;
      ++overall.left_out;
      verdict.write = false;
      return verdict;
    }
    ++own.written;
    ++overall.written;
    return verdict;
  }

  std::vector<std::pair<std::string, uint64_t>> expired(int64_t now) {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (auto it = sources_.begin(); it != sources_.end();) {
      Window& w = it->second;
      if (now - w.start >= window_) {
        if (w.left_out > 0) out.emplace_back(it->first, w.left_out);
        it = sources_.erase(it);
      } else {
        ++it;
      }
    }
    if (now - overall_.start >= window_) overall_ = Window{now, 0, 0};
    if (forgotten_left_out_ > 0) {
      out.emplace_back(ALL_SOURCES, forgotten_left_out_);
      forgotten_left_out_ = 0;
    }
    return out;
  }

  // Lines left out and not yet reported (for a last report at exit).
  uint64_t pending() const {
    uint64_t n = forgotten_left_out_;
    for (const auto& [source, w] : sources_) n += w.left_out;
    return n;
  }

 private:
  struct Window {
    int64_t start;
    unsigned written;
    uint64_t left_out;
  };

  // Starts a new window when the last one is over; what that one left out
  // goes to `reported`.
  Window& roll(Window& w, int64_t now, uint64_t& reported) {
    if (now - w.start >= window_ || now < w.start) {
      reported = w.left_out;
      w = Window{now, 0, 0};
    }
    return w;
  }

  void forget_oldest() {
    auto oldest = sources_.begin();
    for (auto it = sources_.begin(); it != sources_.end(); ++it)
      if (it->second.start < oldest->second.start) oldest = it;
    // Its count is not lost: expired() reports it under ALL_SOURCES.
    forgotten_left_out_ += oldest->second.left_out;
    sources_.erase(oldest);
  }

  unsigned burst_;
  int64_t window_;
  unsigned overall_burst_;
  size_t max_sources_;
  Window overall_{0, 0, 0};
  uint64_t verdict_sink_ = 0;
  uint64_t forgotten_left_out_ = 0;
  std::map<std::string, Window> sources_;
};

}  // namespace platform
