// The kernel's end of a tcp cable, in process: the socket it dials with
// finds a host that is gone within a minute.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kernel/host_port.h"
#include "kernel/lines.h"
#include "kernel/settings.h"
#include "tests/kernel/running_kernel.h"

namespace {

// v starts at -1, a value no check below expects, so a getsockopt that fails cannot pass for a
// good reading.
int option(int fd, int level, int name) {
  int v = -1;
  socklen_t size = sizeof v;
  EXPECT_EQ(getsockopt(fd, level, name, &v, &size), 0);
  return v;
}

TEST(HostCable, TheDialledConnectionKeepsAliveAndTimesOut) {
  int port = 0;
  int listener = kernel_test::listen_loopback(port);
  ASSERT_GE(listener, 0);
  kernel::reset_settings();
  kernel::settings.lines = 2;
  kernel::settings.host_lines = {{1, "tcp:127.0.0.1:" + std::to_string(port)}};
  std::string error;
  ASSERT_TRUE(kernel::lines_setup(error)) << error;
  kernel::host_ports_start();
  int fd = kernel::lines[1].fd;
  ASSERT_GE(fd, 0);
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  int idle = option(fd, IPPROTO_TCP, TCP_KEEPIDLE), interval = option(fd, IPPROTO_TCP, TCP_KEEPINTVL),
      probes = option(fd, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_EQ(idle, 20);
  EXPECT_EQ(interval, 10);
  EXPECT_EQ(probes, 3);
  // A silent host costs 20 + 10 * 3 = 50 seconds at most. TCP_USER_TIMEOUT sets the same 50
  // seconds for sent data that stays unacknowledged.
  EXPECT_LE(idle + interval * probes, 60);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 50000);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  kernel::lines_teardown();
  kernel::reset_settings();
  close(listener);
}

}  // namespace
