// tcp_port - the cable as one TCP connection. The port listens at its
// address and takes one connection at a time, only from an allowed peer
// (peer_filter.h; by default loopback): any other is accepted, closed at
// once and reported on standard error, and so is a second one while the
// first is up (that one only in the trace). The connection has TCP
// keepalive and a user timeout, so a peer that is gone is found within a
// minute, idle or not. Line state travels in-band
// (line_framing.h). Carrier: connected and the peer's last DTR bit set.
// The port's own outputs, DTR and RTS, are on while it is initialised;
// deinit and init never drop the connection or bytes that have arrived.
// A peer that closes is a lost carrier; the next connection is taken later.
// A carrier that drops and comes back between two looks is reported lost
// once, so a host busy in a pause still sees the caller go.
//
// A connection must say who it is soon: one that sends no line state
// within CABLE_HELLO_MS of the connect is closed (the real far end sends
// its line state at once), so an idle connection cannot hold the port.
// With a secret, the connection must first answer the port's challenge
// (cable_auth.h); a wrong answer, no answer, or a far end with a secret
// at a port without one is refused. Every refusal is one line on standard
// error, throttled per address (log_throttle.h): the first few, then a
// count of what was left out. A far end that is alive but reads nothing
// keeps its cable while the port's sends wait (cable_socket.h).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/cable_auth.h"
#include "platform/cable_socket.h"
#include "platform/fd.h"
#include "platform/line_framing.h"
#include "platform/log_throttle.h"
#include "platform/peer_filter.h"
#include "platform/port.h"

namespace platform {

class TcpPort : public Port {
 public:
  // "ADDR:PORT": ADDR empty or localhost means 127.0.0.1; PORT 0 picks one.
  static std::unique_ptr<TcpPort> listen_at(const std::string& where, std::string& error,
                                            const PeerFilter& peers = PeerFilter{}, const std::string& secret = {});
  static constexpr int64_t CABLE_HELLO_MS = 10000;
  ~TcpPort() override;

  void init() override;
  void deinit() override;
  void set_line(long bits_per_second) override;
  void send(uint8_t byte) override;
  uint8_t receive() override;
  bool byte_waiting() override;
  bool carrier() override;
  bool wait_input(int timeout_ms, int other_fd) override;
  bool wait_new_input(int timeout_ms, int other_fd) override;
  size_t read_some(uint8_t* buffer, size_t room) override;
  void write(const uint8_t* data, size_t size) override;
  void trust_waits(bool on) override;

  int bound_port() const { return bound_port_; }
  bool connected() const { return conn_fd_.valid(); }
  int connection_fd() const { return conn_fd_.get(); }
  uint8_t peer_outputs() const { return peer_state_; }

 private:
  TcpPort() = default;
  void pump();
  // wait_input with the first `seen` bytes of rx_ already known.
  bool wait_beyond(size_t seen, int timeout_ms, int other_fd);
  void read_connection();
  void accept_connections();
  void drop_connection(const char* why);
  void set_outputs(uint8_t outputs);
  void send_wire(const std::string& bytes);
  bool carrier_now() const { return conn_fd_.valid() && (peer_state_ & LINE_DTR) != 0; }
  // The opening frames of a connection that owes the answer to its
  // challenge; returns the bytes they took (all of them when it failed).
  size_t take_opening(const uint8_t* bytes, size_t n);
  // The connection has proved itself: the port's line state goes out.
  void accept_proof();
  // A connection that has said nothing by its deadline is closed.
  void check_hello_deadline();
  // One refused connection: a line on standard error (throttled) and the trace.
  void refuse(const std::string& address, const std::string& who, const std::string& why);
  void report_left_out(const std::string& address, uint64_t count);
  void report_expired();
  void watch_sending();
  void release_read_ahead();

  Fd listen_fd_;
  Fd conn_fd_;
  int bound_port_ = 0;
  std::string name_;
  PeerFilter peers_;
  std::deque<uint8_t> rx_;
  size_t rx_peak_ = 0;  // the most rx_ has held since its memory last went back
  LineDecoder decoder_;
  uint8_t peer_state_ = 0;
  uint8_t outputs_ = 0;
  bool traced_carrier_ = false;
  bool reported_carrier_ = false;  // what carrier() or wait_input last saw
  // The carrier went off since carrier() last answered: it answers "off"
  // once even when the peer has raised DTR again meanwhile.
  bool drop_unreported_ = false;

  std::string secret_;
  std::string peer_address_;  // the connection's address (no port), for the log
  std::string peer_who_;      // and with its port
  bool proven_ = true;        // it has sent its line state (and answered the challenge)
  bool awaiting_answer_ = false;
  int64_t hello_deadline_ = 0;
  CableOpening opening_;
  CableProof challenge_{};
  LogThrottle refusals_{5, 10};
  int64_t next_expiry_ = 0;
  // While the socket holds bytes the far end has not taken, its sending
  // side is looked at every WATCH_MS, from the waits and from a send that
  // waits.
  static constexpr int64_t WATCH_MS = 1000;
  CableWatch watch_;
  bool watching_ = false;
  int64_t next_watch_ = 0;
  bool not_reading_ = false;
  // With trust_waits on: the connection was read empty, or a wait saw it
  // not readable, and no wait has seen it readable since.
  bool trusting_ = false;
  bool quiet_ = false;
};

}  // namespace platform
