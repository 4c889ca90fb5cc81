// A web caller's WebSocket, server side, on wslay: binary messages carry
// the caller's telnet stream both ways. It works on bytes in memory, not
// on a socket: the gateway hands it what it read from the browser and
// writes out what it gives back, so TLS or not is the gateway's affair
// and the framing is tested alone.
//
// A message of more than `max_message` bytes (its fragments together), a
// text message, an unmasked or otherwise broken frame end the WebSocket:
// a close frame says why (1009, 1003, 1002) and nothing more is read.
// Pings are answered; a close from the browser is answered and ends it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct wslay_event_context;

namespace kernel {

class WebSocketSession {
 public:
  explicit WebSocketSession(size_t max_message);
  ~WebSocketSession();
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  // Bytes from the browser; what its binary messages carried is added to
  // `stream`.
  void receive(const uint8_t* bytes, size_t n, std::string& stream);
  // The line's bytes, as one binary message.
  void send(const uint8_t* bytes, size_t n);
  // Starts the closing handshake (the call is over).
  void close(uint16_t code, const char* reason);

  // The bytes to write to the browser; the caller takes what it wrote.
  std::string& output() { return out_; }
  // Whether anything more will be read from the browser.
  bool reading() const;
  // Whether the close has gone into output(): once that is written the
  // connection may end.
  bool close_sent() const;
  // Why the WebSocket was ended from here for what the browser sent, or
  // nullptr (a close it sent itself is no fault).
  const char* fault() const { return fault_; }

 private:
  friend struct WebSocketCallbacks;
  void flush();

  wslay_event_context* ctx_ = nullptr;
  size_t max_message_;
  const uint8_t* in_ = nullptr;
  size_t in_left_ = 0;
  std::string* stream_ = nullptr;
  std::string out_;
  const char* fault_ = nullptr;
};

}  // namespace kernel
