/*
 * Passes each kernel service to the backend in use, looked up anew on every call, so a switch
 * through use_backend takes effect from the next call.
 */
#include "bbs/kernel_services.h"

#include "bbs/backend.h"

namespace bbs {

void yield_task() { backend().yield_task(); }
void wait_wake() { backend().wait_wake(); }
void wake_task(uint16_t task) { backend().wake_task(task); }
void set_task_mode(uint16_t mode) { backend().set_task_mode(mode); }
uint16_t msg_waiting(uint16_t channel) { return backend().msg_waiting(channel); }
void msg_send(uint16_t channel, const void* message, uint16_t length) { backend().msg_send(channel, message, length); }
// Compare the result with MSG_CALL_AGAIN (0xFFFE) before using it as a length.
uint16_t msg_receive(uint16_t channel, void* buffer, uint16_t room) {
  return backend().msg_receive(channel, buffer, room);
}
void kernel_lock() { backend().kernel_lock(); }
void kernel_unlock() { backend().kernel_unlock(); }
int16_t load_program(const char* command, uint16_t cx, uint16_t dx) { return backend().load_program(command, cx, dx); }
int16_t load_result() { return backend().load_result(); }
// The default backend gathers these bytes; a lone byte can stay in the task until a yield or
// another kernel call flushes it.
void line_send(uint16_t line, uint8_t byte) { backend().line_send(line, byte); }
uint8_t line_receive(uint16_t line) { return backend().line_receive(line); }
bool line_ready(uint16_t line) { return backend().line_ready(line); }
// The backend restarts the rule before each try, so its answers must rest only on bytes seen since
// the last restart.
size_t line_take(uint16_t line, uint8_t* bytes, size_t max, ByteRule& rule) {
  return backend().line_take(line, bytes, max, rule);
}
void line_send_block(uint16_t line, const uint8_t* bytes, size_t n) { backend().line_send_block(line, bytes, n); }
void line_control(uint16_t line, uint8_t on) { backend().line_control(line, on); }
void line_purge_output(uint16_t line) { backend().line_purge_output(line); }
void line_purge_input(uint16_t line) { backend().line_purge_input(line); }
// The default backend's records lie in shared memory: hold kernel_lock across a check and the
// change resting on it.
LineRecord* line_table_at(FarAddress address) { return backend().line_table_at(address); }
UserRecord* user_table_at(FarAddress address) { return backend().user_table_at(address); }

}  // namespace bbs
