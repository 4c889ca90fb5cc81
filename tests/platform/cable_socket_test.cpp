// The cable's sending side when the far end stops reading: the user
// timeout would drop a far end that is alive; the watch keeps it.
#include "platform/cable_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

using namespace platform;

namespace {

int option(int fd, int level, int name) {
  int v = -1;
  socklen_t size = sizeof v;
  getsockopt(fd, level, name, &v, &size);
  return v;
}

// A connected pair on loopback: `sender` with the cable's options.
struct Pair {
  int listener = -1, sender = -1, reader = -1;
  Pair() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    sender = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Not blocking: the connection completes as the listener takes it.
    int connected = connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a);
    EXPECT_TRUE(connected == 0 || errno == EINPROGRESS);
    reader = accept(listener, nullptr, nullptr);
    set_cable_options(sender);
  }
  ~Pair() {
    close(sender);
    close(reader);
    close(listener);
  }
};

}  // namespace

// A far end that reads nothing for three times the cable's timeout keeps
// its connection while it answers; once it reads again, every byte comes
// and the timeout is back.
TEST(CableSocket, AFarEndThatStopsReadingKeepsItsCable) {
  setenv("CORVANE_CABLE_TIMEOUT", "1", 1);
  Pair pair;
  EXPECT_EQ(option(pair.sender, IPPROTO_TCP, TCP_USER_TIMEOUT), 1000);
  std::string block(65536, 'x');
  size_t sent = 0;
  CableWatch watch;
  CableFlow last = CableFlow::empty;
  for (int tick = 0; tick < 30; ++tick) {  // 3 s
    ssize_t n;
    while ((n = send(pair.sender, block.data(), block.size(), MSG_NOSIGNAL)) > 0) sent += static_cast<size_t>(n);
    ASSERT_TRUE(n < 0 && errno == EAGAIN) << "the cable was dropped after " << tick * 100 << " ms: " << strerror(errno);
    last = watch_cable(pair.sender, watch);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(last, CableFlow::not_reading);
  EXPECT_EQ(option(pair.sender, SOL_SOCKET, SO_ERROR), 0);
  EXPECT_EQ(option(pair.sender, IPPROTO_TCP, TCP_USER_TIMEOUT), 0) << "lifted while the far end does not read";

  size_t got = 0;
  char buf[65536];
  while (got < sent) {
    ssize_t n = recv(pair.reader, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, sent);
  for (int i = 0; i < 50 && watch_cable(pair.sender, watch) != CableFlow::empty; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(watch_cable(pair.sender, watch), CableFlow::empty);
  EXPECT_EQ(option(pair.sender, IPPROTO_TCP, TCP_USER_TIMEOUT), 1000) << "set back once it reads";
  unsetenv("CORVANE_CABLE_TIMEOUT");
}
