// The host's side of the serial port: open and close, speed, bytes and the
// carrier tests, on the port numbered comport - 1.
#pragma once
#include <cstdint>

namespace host {

// mode 1: take the port; mode 0: hand it over; anything else: nothing.
void port_open(uint8_t mode);
// The speed code of a bit rate: chosen by baud / 100.
uint8_t speed_code(uint32_t baud);
void set_baud(uint32_t baud);
void port_send(uint8_t ch);
// While a PortGather lives, port_send collects the bytes and they go to the
// port in one write when the last one ends (or before a "~" pause): a line
// of text is one write, not one per byte. Nothing reads or waits meanwhile.
struct PortGather {
  PortGather();
  ~PortGather();
  PortGather(const PortGather&) = delete;
  PortGather& operator=(const PortGather&) = delete;
};
// "~" waits 500 ms and sends nothing; "{" sends CR; the rest unchanged.
void put_remote(uint8_t ch);
uint8_t port_receive();
// AH: line status (bit 0 a byte waits), AL: modem status (bit 7 carrier).
uint16_t port_status();
bool no_carrier();
// Only in a session on a real port (or while watch_line is set): the
// carrier is gone. Once it has reported a loss it keeps reporting it until
// carrier_gone is cleared as the next session starts: a line that comes
// back meanwhile is the link bridging the next caller, not this one.
bool carrier_lost();
extern bool carrier_gone;
// Set while the first caller-information request of a session runs, before
// the session proper: a link that goes away then ends the wait too.
extern bool watch_line;

// Which port address COM<n> means: CORVANE_COM<n>, else serial:/dev/ttyS<n-1>.
// A tcp port takes its cable from the addresses CORVANE_COM<n>_PEER lists
// (ADDR[,ADDR]), unset only from loopback; a list that names no address
// leaves the port unopened; with CORVANE_COM<n>_SECRET set it takes only a
// cable that proves that secret (and the variable is taken out of the
// environment, so no door sees it). Opens it and puts it in use; reports a
// failure once on standard error.
void attach_port(int16_t com);

}  // namespace host
