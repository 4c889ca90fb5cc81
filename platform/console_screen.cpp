// The screen in use, the memory screen for tests, and the real screen:
// the cell buffer drawn on the terminal when standard output is one,
// otherwise standard output passed through unchanged. They are screen
// buffers, so they live here above the buffer and its renderer rather
// than with the interface in screen.cpp.
#include "platform/screen.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/screen_buffer.h"
#include "platform/screen_renderer.h"
#include "platform/terminal.h"
#include "platform/write_all.h"

namespace platform {

class MemoryScreen : public ScreenBuffer {
 public:
  MemoryScreen(std::string* console, bool on_terminal) : console_(console), on_terminal_(on_terminal) {}
  void console_write(const char* data, size_t size) override {
    if (console_) console_->append(data, size);
    ScreenBuffer::console_write(data, size);
  }
  bool on_terminal() const override { return on_terminal_; }

 private:
  std::string* console_;
  bool on_terminal_;
};

namespace {

class ConsoleScreen : public ScreenBuffer {
 public:
  ConsoleScreen() : tty_(isatty(STDOUT_FILENO) == 1) {
    if (tty_) {
      terminal_leave_text("\x1b[0m\x1b[?25h\x1b[25;1H\r\n");
      terminal_on_leave(&ConsoleScreen::leave_hook);
    }
  }
  void console_write(const char* data, size_t size) override {
    ScreenBuffer::console_write(data, size);
    if (!tty_) fwrite(data, 1, size, stdout);
  }
  void flush() override {
    if (!tty_) {
      fflush(stdout);
      return;
    }
    fflush(stdout);
    out_.clear();
    renderer_.render(*this, out_);
    if (!out_.empty()) write_all(STDOUT_FILENO, out_.data(), out_.size());
  }
  void invalidate() override { renderer_.invalidate(); }
  bool on_terminal() const override { return tty_; }

  static ConsoleScreen* instance;

 private:
  static void leave_hook() {
    if (!instance) return;
    instance->flush();
    instance->out_.clear();
    instance->renderer_.leave(*instance, instance->out_);
    if (!instance->out_.empty()) write_all(STDOUT_FILENO, instance->out_.data(), instance->out_.size());
  }

  bool tty_;
  ScreenRenderer renderer_;
  std::string out_;
};

ConsoleScreen* ConsoleScreen::instance = nullptr;

Screen& real_screen() {
  // Never destroyed: the exit handlers draw it last.
  if (!ConsoleScreen::instance) ConsoleScreen::instance = new ConsoleScreen;
  return *ConsoleScreen::instance;
}

Screen* current = nullptr;

}  // namespace

Screen& screen() { return current ? *current : real_screen(); }
void use_screen(Screen* s) { current = s; }

std::unique_ptr<Screen> make_memory_screen(std::string* console, bool on_terminal) {
  return std::make_unique<MemoryScreen>(console, on_terminal);
}

}  // namespace platform
