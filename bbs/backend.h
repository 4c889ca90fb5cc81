// The seam between the kernel services and whatever provides them: the
// running kernel (the default) or a fake in a test.
#pragma once
#include <cstddef>
#include <cstdint>
#include "bbs/kernel_message.h"
#include "bbs/byte_rule.h"
#include "bbs/line_record.h"
#include "bbs/user_record.h"

namespace bbs {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void yield_task() = 0;
  virtual void wait_wake() = 0;
  virtual void wake_task(uint16_t task) = 0;
  virtual void set_task_mode(uint16_t mode) = 0;
  virtual uint16_t msg_waiting(uint16_t channel) = 0;
  virtual void msg_send(uint16_t channel, const void* message, uint16_t length) = 0;
  virtual uint16_t msg_receive(uint16_t channel, void* buffer, uint16_t room) = 0;
  virtual void kernel_lock() = 0;
  virtual void kernel_unlock() = 0;
  virtual int16_t load_program(const char* command, uint16_t cx, uint16_t dx) = 0;
  virtual int16_t load_result() = 0;
  virtual void line_send(uint16_t line, uint8_t byte) = 0;
  virtual uint8_t line_receive(uint16_t line) = 0;
  virtual bool line_ready(uint16_t line) = 0;
  // Takes at most `max` of the bytes the line holds now, in order, up to
  // and including the first the rule ends the run with; 0 when it holds
  // none (it never waits). The run of line_ready and line_receive unless a
  // backend does better.
  virtual size_t line_take(uint16_t line, uint8_t* bytes, size_t max, ByteRule& rule) {
    size_t n = 0;
    rule.restart();
    while (n < max && line_ready(line)) {
      bytes[n] = line_receive(line);
      if (rule.ends(bytes[n++])) break;
    }
    return n;
  }
  // Bytes for the line, in order: line_send of each unless a backend does
  // better.
  virtual void line_send_block(uint16_t line, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) line_send(line, bytes[i]);
  }
  virtual void line_control(uint16_t line, uint8_t on) = 0;
  virtual void line_purge_output(uint16_t line) = 0;
  virtual void line_purge_input(uint16_t line) = 0;
  virtual LineRecord* line_table_at(FarAddress address) = 0;
  virtual UserRecord* user_table_at(FarAddress address) = 0;
};

// The backend in use. Until use_backend is called it is the connection to
// the running kernel, made on first use from the environment the kernel
// gives its tasks.
Backend& backend();
// Replace the backend (a test's fake); nullptr goes back to the kernel.
void use_backend(Backend* b);

}  // namespace bbs
