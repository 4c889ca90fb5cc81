// The tcp cable over loopback, against a client that speaks the framing
// by hand.
#include "platform/tcp_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>

#include "platform/cable_auth.h"
#include "platform/line_framing.h"
#include "platform/open_port.h"
#include "platform/port.h"
#include "tests/platform/cable_client.h"

using namespace platform;
using platform_test::CableClient;

namespace {

std::unique_ptr<TcpPort> listen_any() {
  std::string error;
  auto p = TcpPort::listen_at("127.0.0.1:0", error);
  EXPECT_TRUE(p) << error;
  return p;
}

// Wait (at most 2 s) until the port sees `want` of something.
template <class F>
bool eventually(TcpPort& p, F done) {
  for (int i = 0; i < 40 && !done(); ++i) p.wait_input(50, -1);
  return done();
}

std::string receive_all(TcpPort& p, size_t count) {
  std::string got;
  for (int i = 0; i < 100 && got.size() < count; ++i) {
    uint8_t buf[64];
    size_t n = p.read_some(buf, sizeof buf);
    got.append(reinterpret_cast<char*>(buf), n);
    if (got.size() < count) p.wait_input(50, -1);
  }
  return got;
}

}  // namespace

TEST(LineFraming, DecoderCarriesAnEscapeAcrossReads) {
  LineDecoder d;
  uint8_t out = 0;
  EXPECT_EQ(d.feed(0x41, out), LineDecoder::Kind::Data);
  EXPECT_EQ(out, 0x41);
  EXPECT_EQ(d.feed(0xFF, out), LineDecoder::Kind::Nothing);
  EXPECT_EQ(d.feed(0xFF, out), LineDecoder::Kind::Data);
  EXPECT_EQ(out, 0xFF);
  EXPECT_EQ(d.feed(0xFF, out), LineDecoder::Kind::Nothing);
  EXPECT_EQ(d.feed(0x03, out), LineDecoder::Kind::State);
  EXPECT_EQ(out, 0x03);
  std::string wire;
  const uint8_t data[] = {1, 0xFF, 0xFF, 2};
  encode_data(data, sizeof data, wire);
  EXPECT_EQ(wire, std::string("\x01\xFF\xFF\xFF\xFF\x02", 6));
  EXPECT_EQ(encode_state(LINE_DTR | LINE_RTS), std::string("\xFF\x03", 2));
}

TEST(TcpPort, CarrierIsConnectedAndThePeersDtr) {
  auto p = listen_any();
  p->init();
  EXPECT_FALSE(p->carrier());
  CableClient c(p->bound_port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  EXPECT_EQ(c.read_raw(2), std::string("\xFF\x03", 2)) << "our outputs on connect";
  EXPECT_FALSE(p->carrier()) << "connected, but no DTR seen yet";

  c.send_raw("\xFF\x02", true, [&] { p->byte_waiting(); });  // DTR, split over two reads
  EXPECT_TRUE(eventually(*p, [&] { return p->carrier(); }));
  c.send_raw("\xFF\x01");  // RTS only: DTR dropped
  EXPECT_TRUE(eventually(*p, [&] { return !p->carrier(); }));
  c.send_raw("\xFF\x03");
  EXPECT_TRUE(eventually(*p, [&] { return p->carrier(); }));

  // wait_input returns on a carrier change well before its timeout.
  c.close();
  int64_t t0 = time(nullptr);
  EXPECT_FALSE(p->wait_input(5000, -1));
  EXPECT_LT(time(nullptr) - t0, 3);
  EXPECT_FALSE(p->carrier()) << "a peer that closes is a lost carrier";

  // The next connection is taken.
  CableClient again(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  again.send_raw("\xFF\x02");
  EXPECT_TRUE(eventually(*p, [&] { return p->carrier(); }));
}

// The peer drops DTR and raises it again before the port is asked (the
// link let a caller go and took the next one while the host paused): the
// next look reports the carrier lost once, the one after sees it back.
TEST(TcpPort, ACarrierThatDropsAndComesBackBetweenTwoLooksIsReportedLostOnce) {
  auto p = listen_any();
  p->init();
  CableClient c(p->bound_port());
  ASSERT_TRUE(c.connected());
  c.send_raw("\xFF\x03");
  ASSERT_TRUE(eventually(*p, [&] { return p->carrier(); }));
  c.send_raw(std::string("\xFF\x01\xFF\x03\xA6", 5));
  ASSERT_EQ(receive_all(*p, 1), "\xA6");  // both snapshots have been read
  EXPECT_FALSE(p->carrier());
  EXPECT_TRUE(p->carrier());
  // A wait ends at once on a drop that nobody has looked at yet.
  c.send_raw("\xFF\x01\xFF\x03");
  int64_t t0 = time(nullptr);
  EXPECT_FALSE(p->wait_input(5000, -1));
  EXPECT_LT(time(nullptr) - t0, 3);
  EXPECT_FALSE(p->carrier());
  EXPECT_TRUE(p->carrier());
}

TEST(TcpPort, DataBytesAndSnapshotsCrossInBothDirectionsUnderAnySegmentation) {
  auto p = listen_any();
  p->init();
  CableClient c(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  ASSERT_EQ(c.read_raw(2), std::string("\xFF\x03", 2));

  // Peer to host: data with 0xFF bytes, snapshots between, one byte per segment.
  std::string wire(
      "A\xFF\xFF\xFF\x02"
      "B\xFF\xFF\xFF\xFF\xFF\x00"
      "C",
      13);
  std::string got;
  c.send_raw(wire, true, [&] {
    uint8_t buf[16];
    got.append(reinterpret_cast<char*>(buf), p->read_some(buf, sizeof buf));
  });
  EXPECT_EQ(got + receive_all(*p, 6 - got.size()), std::string("A\xFF"
                                                               "B\xFF\xFF"
                                                               "C",
                                                               6));
  EXPECT_EQ(p->peer_outputs(), 0x00) << "the last snapshot counts";

  // Host to peer: data bytes 0xFF are doubled; snapshots on every change.
  const uint8_t out[] = {0xFF, 'x', 0xFF, 0xFF};
  p->write(out, sizeof out);
  EXPECT_EQ(c.read_raw(7), std::string("\xFF\xFFx\xFF\xFF\xFF\xFF", 7));
  p->deinit();
  EXPECT_EQ(c.read_raw(2), std::string("\xFF\x00", 2));
  p->deinit();  // no change, no snapshot
  p->init();
  EXPECT_EQ(c.read_raw(2), std::string("\xFF\x03", 2));
  p->send(0xE5);
  EXPECT_EQ(c.read_raw(1), "\xE5");
}

TEST(TcpPort, ASecondConnectionIsRefusedWhileOneIsUp) {
  auto p = listen_any();
  CableClient first(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  first.send_raw("\xFF\x02");
  ASSERT_TRUE(eventually(*p, [&] { return p->carrier(); }));

  CableClient second(p->bound_port());
  // The port takes the second connection off the queue and closes it.
  for (int i = 0; i < 10; ++i) p->wait_input(20, -1);
  EXPECT_TRUE(second.sees_close());
  EXPECT_TRUE(p->carrier()) << "the first stays up";
  first.send_raw("ok");
  EXPECT_EQ(receive_all(*p, 2), "ok");
}

TEST(TcpPort, DeinitAndInitKeepTheConnectionAndBufferedBytes) {
  auto p = listen_any();
  p->init();
  CableClient c(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  c.read_raw(2);
  c.send_raw(std::string("\xFF\x02", 2) + "hello");
  ASSERT_TRUE(eventually(*p, [&] { return p->byte_waiting(); }));
  p->deinit();
  p->set_line(38400);
  p->init();
  EXPECT_TRUE(p->carrier());
  EXPECT_EQ(receive_all(*p, 5), "hello");
  EXPECT_TRUE(p->connected());
}

TEST(TcpPort, WaitInputReportsTheOtherDescriptor) {
  auto p = listen_any();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_FALSE(p->wait_input(30, fds[0]));
  (void)!::write(fds[1], "k", 1);
  EXPECT_TRUE(p->wait_input(2000, fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
}

// Trusting its waits, the port reads its connection only after a wait saw
// it readable: bytes and a dropped DTR that come after a quiet look are not
// seen by looks alone, but the next wait ends at once for them and they
// are there; with trust off again, a look reads the connection itself.
TEST(TcpPort, TrustingItsWaitsThePortMissesNothingAWaitWouldSee) {
  auto p = listen_any();
  p->init();
  CableClient c(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  c.send_raw("\xFF\x03");
  ASSERT_TRUE(eventually(*p, [&] { return p->carrier(); }));
  p->trust_waits(true);
  EXPECT_FALSE(p->wait_input(20, -1)) << "nothing came: the connection is known quiet";
  c.send_raw("k");
  poll(nullptr, 0, 50);
  EXPECT_FALSE(p->byte_waiting()) << "a look after a quiet wait reads nothing";
  int64_t t0 = time(nullptr);
  EXPECT_FALSE(p->wait_input(5000, -1));
  EXPECT_LT(time(nullptr) - t0, 3) << "the wait sees the byte at once";
  EXPECT_EQ(receive_all(*p, 1), "k");
  c.send_raw("\xFF\x01");
  EXPECT_FALSE(p->wait_input(5000, -1));
  EXPECT_FALSE(p->carrier()) << "a drop after the byte is seen by the wait";
  c.send_raw("\xFF\x03");
  poll(nullptr, 0, 50);
  p->trust_waits(false);
  EXPECT_TRUE(p->carrier()) << "without trust, a look reads the connection";
}

TEST(TcpPort, OpenPortReportsBadAddresses) {
  std::string error;
  auto taken = TcpPort::listen_at("127.0.0.1:0", error);
  ASSERT_TRUE(taken);
  std::string busy = "tcp:127.0.0.1:" + std::to_string(taken->bound_port());
  struct Case {
    std::string address, reason;
  } cases[] = {
      {busy, "Address already in use"},
      {"tcp:127.0.0.1", "no port number"},
      {"tcp:127.0.0.1:99999", "bad port number"},
      {"tcp:127.0.0.1:12ab", "bad port number"},
      {"tcp:no.such.host.invalid:7001", "tcp:no.such.host.invalid:7001: "},
      {"serial:/dev/no-such-device", "No such file or directory"},
      {"serial:/dev/null", "Inappropriate ioctl"},
      {"modem:1", "unknown port address"},
  };
  for (const Case& c : cases) {
    auto p = open_port(c.address, error);
    EXPECT_FALSE(p) << c.address;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.address << ": " << error;
  }
  auto ok = open_port("tcp::0", error);
  EXPECT_TRUE(ok) << "an empty address is loopback: " << error;
}

namespace {

std::unique_ptr<TcpPort> listen_allowing(const std::string& peers) {
  PeerFilter filter;
  std::string error;
  EXPECT_TRUE(parse_peer_filter(peers, filter, error)) << error;
  auto p = TcpPort::listen_at("127.0.0.1:0", error, filter);
  EXPECT_TRUE(p) << error;
  return p;
}

int option(int fd, int level, int name) {
  int v = -1;
  socklen_t size = sizeof v;
  EXPECT_EQ(getsockopt(fd, level, name, &v, &size), 0);
  return v;
}

}  // namespace

// Only an allowed peer gets the cable; another is closed and reported,
// before the cable is up and while it is, and the cable that is up goes on.
TEST(TcpPort, APeerThatIsNotAllowedIsRefusedAndReported) {
  auto p = listen_allowing("127.0.0.2");
  ASSERT_TRUE(p);
  p->init();
  testing::internal::CaptureStderr();
  CableClient stranger(p->bound_port());  // from 127.0.0.1
  for (int i = 0; i < 10; ++i) p->wait_input(20, -1);
  EXPECT_TRUE(stranger.sees_close());
  EXPECT_FALSE(p->connected());

  CableClient link(p->bound_port(), "127.0.0.2");
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  EXPECT_EQ(link.read_raw(2), std::string("\xFF\x03", 2));
  link.send_raw("\xFF\x02");
  ASSERT_TRUE(eventually(*p, [&] { return p->carrier(); }));
  CableClient again(p->bound_port());
  for (int i = 0; i < 10; ++i) p->wait_input(20, -1);
  EXPECT_TRUE(again.sees_close());
  std::string said = testing::internal::GetCapturedStderr();
  std::string line = ": tcp:127.0.0.1:0: refused a cable connection from 127.0.0.1:";
  size_t first = said.find(line);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_NE(said.find(line, first + 1), std::string::npos) << said;
  EXPECT_NE(said.find(": not an allowed peer (127.0.0.2)\n"), std::string::npos) << said;

  EXPECT_TRUE(p->carrier()) << "the cable stays up";
  link.send_raw("ok");
  EXPECT_EQ(receive_all(*p, 2), "ok");
  p->send('!');
  EXPECT_EQ(link.read_raw(1), "!");
}

// The cable finds a peer that is gone within a minute, idle or not.
TEST(TcpPort, TheConnectionKeepsAliveAndTimesOut) {
  auto p = listen_any();
  CableClient c(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  int fd = p->connection_fd();
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  int idle = option(fd, IPPROTO_TCP, TCP_KEEPIDLE), interval = option(fd, IPPROTO_TCP, TCP_KEEPINTVL),
      probes = option(fd, IPPROTO_TCP, TCP_KEEPCNT), timeout_ms = option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
  EXPECT_EQ(idle, 20);
  EXPECT_EQ(interval, 10);
  EXPECT_EQ(probes, 3);
  EXPECT_EQ(timeout_ms, 50000);
  EXPECT_LE(idle + interval * probes, 60);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
}

namespace {

std::unique_ptr<TcpPort> listen_with_secret(const std::string& secret) {
  std::string error;
  auto p = TcpPort::listen_at("127.0.0.1:0", error, PeerFilter{}, secret);
  EXPECT_TRUE(p) << error;
  return p;
}

// The challenge a connection to the port reads first.
CableProof read_challenge(CableClient& c) {
  std::string frame = c.read_raw(2 + CABLE_PROOF_SIZE);
  CableProof proof{};
  EXPECT_EQ(frame.substr(0, 2), std::string("\xFF\xE0", 2));
  if (frame.size() == 2 + CABLE_PROOF_SIZE) std::copy(frame.begin() + 2, frame.end(), proof.begin());
  return proof;
}

}  // namespace

// With a secret the port says nothing but its challenge until the answer
// is right; a replayed answer, a wrong one and none at all are refused
// and reported, and a cable that proved itself carries the line as ever.
TEST(TcpPort, ACableWithASecretProvesItBeforeItCarriesTheLine) {
  auto p = listen_with_secret("shared");
  p->init();
  testing::internal::CaptureStderr();
  CableProof spent;
  {
    CableClient link(p->bound_port());
    ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
    CableProof challenge = read_challenge(link);
    EXPECT_EQ(link.read_raw(1, 200), "") << "no line state before the answer";
    spent = cable_answer("shared", challenge);
    link.send_raw(cable_frame(CABLE_HELLO) + cable_frame(CABLE_ANSWER, &spent) + encode_state(LINE_DTR) + "hi", true,
                  [&] { p->byte_waiting(); });
    EXPECT_TRUE(eventually(*p, [&] { return p->carrier(); }));
    EXPECT_EQ(link.read_raw(2), std::string("\xFF\x03", 2)) << "the port's line state after the answer";
    EXPECT_EQ(receive_all(*p, 2), "hi");
  }
  EXPECT_TRUE(eventually(*p, [&] { return !p->connected(); }));

  struct Case {
    const char* what;
    std::function<std::string(const CableProof&)> reply;
    const char* reported;
  } cases[] = {
      {"replayed", [&](const CableProof&) { return cable_frame(CABLE_ANSWER, &spent); },
       "a wrong answer to the cable secret's challenge"},
      {"wrong",
       [](const CableProof& c) {
         CableProof a = cable_answer("guess", c);
         return cable_frame(CABLE_ANSWER, &a);
       },
       "a wrong answer to the cable secret's challenge"},
      {"no secret", [](const CableProof&) { return encode_state(LINE_DTR | LINE_RTS); },
       "it answered no challenge (is the cable secret set at its end?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CableClient other(p->bound_port());
    ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
    other.send_raw(c.reply(read_challenge(other)));
    EXPECT_TRUE(eventually(*p, [&] { return !p->connected(); }));
    EXPECT_TRUE(other.sees_close());
    EXPECT_FALSE(p->carrier());
  }
  std::string said = testing::internal::GetCapturedStderr();
  for (const Case& c : cases) EXPECT_NE(said.find(c.reported), std::string::npos) << c.what << ": " << said;
  EXPECT_EQ(said.find("shared"), std::string::npos);
}

// A far end that has a secret to prove, at a port that has none, is
// refused: the two ends are set up differently.
TEST(TcpPort, APortWithoutASecretRefusesAFarEndWithOne) {
  auto p = listen_any();
  testing::internal::CaptureStderr();
  CableClient c(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  c.send_raw(cable_frame(CABLE_HELLO));
  EXPECT_TRUE(eventually(*p, [&] { return !p->connected(); }));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("it has a cable secret to prove and this port has none\n"), std::string::npos) << said;
}

// A flood of refusals from one address: the first five lines, then the
// count of the rest (here when the port closes).
TEST(TcpPort, RefusalsFromOneAddressAreThrottled) {
  auto p = listen_allowing("127.0.0.2");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 12; ++i) {
    CableClient stranger(p->bound_port());
    for (int j = 0; j < 20 && !stranger.sees_close(0); ++j) p->wait_input(10, -1);
  }
  p.reset();
  std::string said = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = said.find("refused a cable connection"); at != std::string::npos;
       at = said.find("refused a cable connection", at + 1))
    ++lines;
  EXPECT_EQ(lines, 5u) << said;
  EXPECT_NE(said.find(": tcp:127.0.0.1:0: 7 more refused cable connection(s) from 127.0.0.1 left out of this log\n"),
            std::string::npos)
      << said;
}

// A far end that reads nothing for three times the cable's timeout while
// the port waits with a megabyte in the socket for it: the cable stays up
// and every byte arrives once it reads.
TEST(TcpPort, AFarEndThatStopsReadingKeepsTheCable) {
  setenv("CORVANE_CABLE_TIMEOUT", "1", 1);
  auto p = listen_any();
  p->init();
  CableClient c(p->bound_port());
  ASSERT_TRUE(eventually(*p, [&] { return p->connected(); }));
  c.send_raw("\xFF\x03");
  ASSERT_TRUE(eventually(*p, [&] { return p->carrier(); }));
  EXPECT_EQ(c.read_raw(2), std::string("\xFF\x03", 2));
  std::string screen(1 << 20, 'x');
  p->write(reinterpret_cast<const uint8_t*>(screen.data()), screen.size());
  for (int i = 0; i < 30; ++i) p->wait_input(100, -1);
  EXPECT_TRUE(p->carrier()) << "the cable was dropped";
  EXPECT_EQ(c.read_raw(screen.size()), screen);
  unsetenv("CORVANE_CABLE_TIMEOUT");
}
