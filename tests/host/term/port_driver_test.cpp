// The port driver: open and close, speed codes, the two translated
// characters of put_remote, status and the carrier tests.
#include "host/term/port_driver.h"

#include <cstdlib>

#include "host/data/host_state.h"
#include "platform/tcp_port.h"
#include "tests/platform/cable_client.h"

#include "tests/host/support/spine_fixture.h"

namespace {

using spine_test::SpineTest;
using PortDriver = SpineTest;

TEST_F(PortDriver, OpenModesCallTheDriverOnlyForZeroAndOne) {
  host::port_open(1);
  EXPECT_EQ(port.inits, 1);
  EXPECT_EQ(port.deinits, 0);
  host::port_open(0);
  EXPECT_EQ(port.deinits, 1);
  host::port_open(2);
  host::port_open(255);
  EXPECT_EQ(port.inits, 1);
  EXPECT_EQ(port.deinits, 1);
}

TEST_F(PortDriver, SpeedCodeByQuotientOfAHundred) {
  struct Case {
    uint32_t baud;
    uint8_t code;
    long rate;
  };
  const Case cases[] = {
      {300, 0x43, 300},   {399, 0x43, 300},   {1200, 0x83, 1200},   {2400, 0xA3, 2400},   {2450, 0xA3, 2400},
      {4800, 0xC3, 4800}, {9600, 0xE3, 9600}, {19200, 0x03, 19200}, {38400, 0x23, 38400}, {38499, 0x23, 38400},
      {600, 0x43, 300},   {57600, 0x43, 300}, {115000, 0x43, 300},  {0, 0x43, 300},       {4294967295u, 0x43, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(host::speed_code(c.baud), c.code);
    port.rates.clear();
    host::set_baud(c.baud);
    ASSERT_EQ(port.rates.size(), 1u);
    EXPECT_EQ(port.rates[0], c.rate);
  }
}

TEST_F(PortDriver, PutRemoteTranslatesTildeAndBrace) {
  int64_t start = clock.monotonic_ms();
  host::put_remote('~');
  EXPECT_EQ(port.sent, "");
  EXPECT_EQ(clock.monotonic_ms() - start, 500);
  host::put_remote('{');
  host::put_remote(0xE5);
  host::put_remote('A');
  host::put_remote(0xA7);
  EXPECT_EQ(port.sent, std::string("\r\xE5"
                                   "A\xA7"));
  EXPECT_EQ(clock.monotonic_ms() - start, 500);
}

TEST_F(PortDriver, SendAndReceiveAreUntranslated) {
  host::port_send('~');
  host::port_send('{');
  EXPECT_EQ(port.sent, "~{");
  port.push("x\xFF");
  EXPECT_EQ(host::port_receive(), 'x');
  EXPECT_EQ(host::port_receive(), 0xFF);
}

TEST_F(PortDriver, StatusCarriesWaitingByteAndCarrier) {
  port.carrier_on = false;
  EXPECT_EQ(host::port_status(), 0x0000);
  port.carrier_on = true;
  EXPECT_EQ(host::port_status(), 0x0080);
  port.push("a");
  EXPECT_EQ(host::port_status(), 0x0180);
  port.carrier_on = false;
  EXPECT_EQ(host::port_status(), 0x0100);
}

TEST_F(PortDriver, CarrierLostOnlyInASessionOutsideLocalMode) {
  port.carrier_on = false;
  EXPECT_TRUE(host::no_carrier());
  EXPECT_FALSE(host::carrier_lost());  // not in a session
  host::in_session = true;
  EXPECT_TRUE(host::carrier_lost());
  host::local_mode = true;
  EXPECT_FALSE(host::carrier_lost());
  EXPECT_TRUE(host::no_carrier());  // the bare state is still reported
  host::local_mode = false;
  port.carrier_on = true;
  host::carrier_gone = false;  // a new session
  EXPECT_FALSE(host::carrier_lost());
  EXPECT_FALSE(host::no_carrier());
}

// A session whose line dropped is over even when the line comes back
// before the session looks again: the link is bridging someone else.
TEST_F(PortDriver, ALossStaysReportedUntilTheNextSession) {
  host::in_session = true;
  port.carrier_on = false;
  EXPECT_TRUE(host::carrier_lost());
  port.carrier_on = true;
  EXPECT_TRUE(host::carrier_lost());
  EXPECT_FALSE(host::no_carrier());  // the bare state is the line's
  host::carrier_gone = false;        // as the next session starts
  EXPECT_FALSE(host::carrier_lost());
  // A drop that only the status bar saw counts as well.
  port.carrier_on = false;
  EXPECT_TRUE(host::no_carrier());
  port.carrier_on = true;
  EXPECT_TRUE(host::carrier_lost());
}

TEST_F(PortDriver, AttachPortThatCannotOpenFallsBackToTheNullPort) {
  ::setenv("CORVANE_COM3", "bogus:nothing", 1);
  testing::internal::CaptureStderr();
  host::attach_port(3);
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("CORVANE_COM3");
  EXPECT_NE(err.find("COM3"), std::string::npos) << err;
  EXPECT_NE(err.find("bogus:nothing"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The null port: no carrier, nothing waiting, sends go nowhere.
  EXPECT_NE(&platform::port(), static_cast<platform::Port*>(&port));
  EXPECT_TRUE(host::no_carrier());
  EXPECT_EQ(host::port_status() & 0x0100, 0);
  host::port_open(1);
  host::set_baud(2400);
  host::port_send('x');
  EXPECT_EQ(port.inits, 0);
  EXPECT_EQ(port.sent, "");
}

// CORVANE_COM<n>_PEER names who may be the cable; a list that names no
// address leaves the port closed rather than open to anyone.
TEST_F(PortDriver, AttachPortTakesTheAllowedPeersOfItsComPort) {
  ::setenv("CORVANE_COM2", "tcp:127.0.0.1:0", 1);
  ::setenv("CORVANE_COM2_PEER", "127.0.0.1,bbs.example.org", 1);
  testing::internal::CaptureStderr();
  host::attach_port(2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "corvane: COM2 (tcp:127.0.0.1:0) cannot be opened: CORVANE_COM2_PEER: "
            "\"bbs.example.org\" is no IPv4 or IPv6 address\n");
  EXPECT_TRUE(host::no_carrier());

  ::setenv("CORVANE_COM2_PEER", "127.0.0.1, ::1", 1);
  testing::internal::CaptureStderr();
  host::attach_port(2);
  err = testing::internal::GetCapturedStderr();
  ::unsetenv("CORVANE_COM2");
  ::unsetenv("CORVANE_COM2_PEER");
  EXPECT_EQ(err, "");
  EXPECT_NE(dynamic_cast<platform::TcpPort*>(&platform::port()), nullptr) << "the port opened";
}

// CORVANE_COM<n>_SECRET makes the port ask every connection for the
// secret; the variable leaves the environment (no door inherits it) and
// the port keeps it when it is opened again.
TEST_F(PortDriver, AttachPortTakesTheSecretOutOfTheEnvironment) {
  ::setenv("CORVANE_COM3", "tcp:127.0.0.1:0", 1);
  ::setenv("CORVANE_COM3_SECRET", "hush", 1);
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    host::attach_port(3);
    EXPECT_EQ(std::getenv("CORVANE_COM3_SECRET"), nullptr);
    auto* tcp = dynamic_cast<platform::TcpPort*>(&platform::port());
    ASSERT_NE(tcp, nullptr);
    platform_test::CableClient c(tcp->bound_port());
    for (int i = 0; i < 40 && !tcp->connected(); ++i) tcp->wait_input(50, -1);
    EXPECT_EQ(c.read_raw(2), std::string("\xFF\xE0", 2)) << "a challenge, not line state";
  }
  ::unsetenv("CORVANE_COM3");
}

TEST_F(PortDriver, AttachPortDefaultsToTheSerialDevice) {
  ::unsetenv("CORVANE_COM4");
  testing::internal::CaptureStderr();
  host::attach_port(4);
  std::string err = testing::internal::GetCapturedStderr();
  // No /dev/ttyS3 on a test machine is the usual case; if there is one it
  // opened and nothing is reported.
  if (!err.empty()) {
    EXPECT_NE(err.find("serial:/dev/ttyS3"), std::string::npos) << err;
  }
}

}  // namespace
