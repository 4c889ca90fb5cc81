#include "kernel/callers/web_socket.h"

#include <wslay/wslay.h>

#include <algorithm>
#include <cstring>

namespace kernel {

// wslay reads from the bytes handed to receive() and writes into the
// output; neither ever waits.
struct WebSocketCallbacks {
  static ssize_t recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
    auto* s = static_cast<WebSocketSession*>(user);
    if (s->in_left_ == 0) {
      wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    size_t n = std::min(len, s->in_left_);
    std::memcpy(buf, s->in_, n);
    s->in_ += n;
    s->in_left_ -= n;
    return static_cast<ssize_t>(n);
  }

  static ssize_t send(wslay_event_context_ptr, const uint8_t* data, size_t len, int, void* user) {
    static_cast<WebSocketSession*>(user)->out_.append(reinterpret_cast<const char*>(data), len);
    return static_cast<ssize_t>(len);
  }

  // A text frame, or one that says it is larger than any message may be,
  // is refused as it starts, not after the bytes it claims.
  static void frame_start(wslay_event_context_ptr ctx, const wslay_event_on_frame_recv_start_arg* arg, void* user) {
    auto* s = static_cast<WebSocketSession*>(user);
    if (s->fault_) return;
    if (arg->opcode == WSLAY_TEXT_FRAME) {
      refuse_text(ctx, s);
    } else if (arg->payload_length > s->max_message_) {
      s->fault_ = "a message too large";
      wslay_event_shutdown_read(ctx);
      wslay_event_queue_close(ctx, WSLAY_CODE_MESSAGE_TOO_BIG, nullptr, 0);
    }
  }

  // The stream is bytes, not text: a client that sends text does not speak it.
  static void refuse_text(wslay_event_context_ptr ctx, WebSocketSession* s) {
    if (!s->fault_) s->fault_ = "a text frame";
    wslay_event_shutdown_read(ctx);
    static const char reason[] = "binary frames only";
    wslay_event_queue_close(ctx, WSLAY_CODE_UNSUPPORTED_DATA, reinterpret_cast<const uint8_t*>(reason),
                            sizeof reason - 1);
  }

  static void message(wslay_event_context_ptr ctx, const wslay_event_on_msg_recv_arg* arg, void* user) {
    auto* s = static_cast<WebSocketSession*>(user);
    if (arg->opcode == WSLAY_BINARY_FRAME) {
      if (s->stream_) s->stream_->append(reinterpret_cast<const char*>(arg->msg), arg->msg_length);
    } else if (arg->opcode == WSLAY_TEXT_FRAME) {
      refuse_text(ctx, s);  // an empty one, which has no bytes to start with
    }
  }
};

WebSocketSession::WebSocketSession(size_t max_message) : max_message_(max_message) {
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = WebSocketCallbacks::recv;
  callbacks.send_callback = WebSocketCallbacks::send;
  callbacks.on_msg_recv_callback = WebSocketCallbacks::message;
  callbacks.on_frame_recv_start_callback = WebSocketCallbacks::frame_start;
  wslay_event_context_server_init(&ctx_, &callbacks, this);
  wslay_event_config_set_max_recv_msg_length(ctx_, max_message);
}

WebSocketSession::~WebSocketSession() { wslay_event_context_free(ctx_); }

void WebSocketSession::flush() {
  if (wslay_event_want_write(ctx_)) wslay_event_send(ctx_);
}

void WebSocketSession::receive(const uint8_t* bytes, size_t n, std::string& stream) {
  if (!wslay_event_get_read_enabled(ctx_)) return;
  in_ = bytes;
  in_left_ = n;
  stream_ = &stream;
  int rc = wslay_event_recv(ctx_);
  stream_ = nullptr;
  in_left_ = 0;
  flush();
  if (rc != 0) {
    wslay_event_shutdown_read(ctx_);
    if (!fault_) fault_ = "a broken frame";
  } else if (!wslay_event_get_read_enabled(ctx_) && !wslay_event_get_close_received(ctx_) && !fault_) {
    // wslay stopped reading on its own, with the close that says why.
    uint16_t code = wslay_event_get_status_code_sent(ctx_);
    fault_ = code == WSLAY_CODE_MESSAGE_TOO_BIG ? "a message too large" : "a broken frame";
  }
}

void WebSocketSession::send(const uint8_t* bytes, size_t n) {
  if (n == 0 || wslay_event_get_close_sent(ctx_)) return;
  wslay_event_msg msg{WSLAY_BINARY_FRAME, bytes, n};
  wslay_event_queue_msg(ctx_, &msg);
  flush();
}

void WebSocketSession::close(uint16_t code, const char* reason) {
  if (!wslay_event_get_close_sent(ctx_))
    wslay_event_queue_close(ctx_, code, reinterpret_cast<const uint8_t*>(reason), reason ? std::strlen(reason) : 0);
  flush();
}

bool WebSocketSession::reading() const { return wslay_event_get_read_enabled(ctx_) != 0; }

bool WebSocketSession::close_sent() const {
  return wslay_event_get_close_sent(ctx_) != 0 && !wslay_event_want_write(ctx_);
}

}  // namespace kernel
