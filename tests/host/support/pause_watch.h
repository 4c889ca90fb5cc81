// Every pause of the host, watched: while a PauseWatch lives, the screen in
// use forwards to the fixture's screen and knows whether it holds changes
// not yet drawn, and the clock in use forwards to the fixture's fake clock
// and notes, at each sleep, how long it is and whether the screen then
// held undrawn changes. Header-only, like the rest of tests/host/support.
#pragma once
#include <vector>

#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/screen.h"

namespace test_support {

class PauseWatch {
 public:
  struct Pause {
    int ms;
    bool undrawn;  // something was on the screen that no flush had drawn
  };

  PauseWatch(platform::FakeClock& clock, platform::Screen& screen)
      : clock_(clock), screen_(screen), drawn_(screen), watch_(clock, drawn_, pauses) {
    platform::use_screen(&drawn_);
    platform::use_clock(&watch_);
  }
  ~PauseWatch() {
    platform::use_clock(&clock_);
    platform::use_screen(&screen_);
  }
  PauseWatch(const PauseWatch&) = delete;
  PauseWatch& operator=(const PauseWatch&) = delete;

  std::vector<Pause> pauses;

 private:
  class DrawnScreen : public platform::Screen {
   public:
    explicit DrawnScreen(platform::Screen& inner) : inner_(inner) {}
    void set_cursor(int row, int col) override {
      changed();
      inner_.set_cursor(row, col);
    }
    void get_cursor(int& row, int& col) override { inner_.get_cursor(row, col); }
    void scroll_up(int t, int l, int b, int r, int lines, uint8_t attr) override {
      changed();
      inner_.scroll_up(t, l, b, r, lines, attr);
    }
    void scroll_down(int t, int l, int b, int r, int lines, uint8_t attr) override {
      changed();
      inner_.scroll_down(t, l, b, r, lines, attr);
    }
    void write_char(uint8_t glyph, uint8_t attr) override {
      changed();
      inner_.write_char(glyph, attr);
    }
    void set_cursor_visible(bool visible) override {
      changed();
      inner_.set_cursor_visible(visible);
    }
    void console_write(const char* data, size_t size) override {
      changed();
      inner_.console_write(data, size);
    }
    void flush() override {
      inner_.flush();
      undrawn = false;
    }
    platform::Cell cell(int row, int col) const override { return inner_.cell(row, col); }
    void invalidate() override { inner_.invalidate(); }
    bool undrawn = false;

   private:
    void changed() { undrawn = true; }
    platform::Screen& inner_;
  };

  class WatchingClock : public platform::Clock {
   public:
    WatchingClock(platform::FakeClock& inner, DrawnScreen& screen, std::vector<Pause>& pauses)
        : inner_(inner), screen_(screen), pauses_(pauses) {}
    int64_t now() override { return inner_.now(); }
    int64_t monotonic_ms() override { return inner_.monotonic_ms(); }
    platform::LocalTime local_time() override { return inner_.local_time(); }
    platform::LocalTime local_time_at(int64_t seconds) override { return inner_.local_time_at(seconds); }
    int64_t wall_ms() override { return inner_.wall_ms(); }
    void sleep_ms(int ms) override {
      pauses_.push_back({ms, screen_.undrawn});
      inner_.sleep_ms(ms);
    }

   private:
    platform::FakeClock& inner_;
    DrawnScreen& screen_;
    std::vector<Pause>& pauses_;
  };

  platform::FakeClock& clock_;
  platform::Screen& screen_;
  DrawnScreen drawn_;
  WatchingClock watch_;
};

}  // namespace test_support
