// The kernel's end of a tcp cable, in process: the socket it dials with
// finds a host that is gone within a minute, and a line with a secret
// proves it before its cable is up.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <vector>

#include "kernel/base/clock.h"
#include "kernel/lines/host_port.h"
#include "kernel/lines/lines.h"
#include "kernel/base/settings.h"
#include "kernel/rooms.h"
#include "platform/cable_auth.h"
#include "tests/kernel/running_kernel.h"

namespace {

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
  kernel::connect_rooms();
  ASSERT_TRUE(kernel::lines_setup(error)) << error;
  kernel::host_ports_start();
  int fd = kernel::lines[1].fd.get();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  int idle = option(fd, IPPROTO_TCP, TCP_KEEPIDLE), interval = option(fd, IPPROTO_TCP, TCP_KEEPINTVL),
      probes = option(fd, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_EQ(idle, 20);
  EXPECT_EQ(interval, 10);
  EXPECT_EQ(probes, 3);
  EXPECT_LE(idle + interval * probes, 60);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 50000);
  EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  kernel::lines_teardown();
  kernel::reset_settings();
  close(listener);
}

// The host lines' part of the event loop, for `ms` or until `done`.
void run_host_lines(
    int ms, const std::function<bool()>& done = [] { return false; }) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::vector<kernel::PollEntry> entries;
    kernel::host_poll(entries);
    std::vector<pollfd> fds;
    for (const auto& e : entries) fds.push_back({e.fd, e.events, 0});
    poll(fds.data(), fds.size(), 10);
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) entries[i].ready(fds[i].revents);
    int64_t next = INT64_MAX;
    kernel::host_timers(kernel::now_ms(), next);
  }
}

std::string frame(uint8_t kind, const platform::CableProof& proof) { return platform::cable_frame(kind, &proof); }

// The host's side of each opening, and what the kernel's log says of it:
// the right answer brings the cable up; a host that takes the answer
// badly, asks no secret of a line with one, or asks one of a line
// without, is refused and logged, and the secret is never in the log.
TEST(HostCable, ALineWithASecretProvesItBeforeItsCableIsUp) {
  const struct Case {
    const char* what;
    const char* secret;
    bool proof_answered;  // the host sends its challenge and reads the answer
    std::string then;     // what the host sends next ("" closes)
    bool up;
    const char* logged;
  } cases[] = {
      {"the right answer", "shared", true, "\xFF\x03", true, "cable to 127.0.0.1:PORT up (secret proven)"},
      {"the answer refused", "shared", true, "", false,
       "cannot reach the host at 127.0.0.1:PORT: the host refused this line's cable secret (the two secrets differ?); "
       "trying again every 30 seconds"},
      {"a host without a secret", "shared", false, "\xFF\x03", false,
       "cannot reach the host at 127.0.0.1:PORT: the host asks no cable secret and this line has one"},
      {"a line without a secret", "", false, "CHALLENGE", false,
       "the host asks for a cable secret and this line has none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    int listener = kernel_test::listen_loopback(port);
    ASSERT_GE(listener, 0);
    kernel::reset_settings();
    kernel::settings.lines = 2;
    kernel::settings.host_lines = {{1, "tcp:127.0.0.1:" + std::to_string(port), c.secret}};
    std::string error;
    kernel::connect_rooms();
    ASSERT_TRUE(kernel::lines_setup(error)) << error;
    testing::internal::CaptureStdout();
    kernel::host_ports_start();
    int host = kernel_test::accept_within(listener, 2000);
    ASSERT_GE(host, 0);
    run_host_lines(100);
    std::string got;
    platform::CableProof challenge = platform::fresh_challenge();
    if (*c.secret) {
      EXPECT_TRUE(kernel_test::read_until(host, got, "\xFF\xF8", 2000)) << "the line says it has a secret";
      EXPECT_EQ(got, "\xFF\xF8") << "and nothing else before the challenge";
    } else {
      EXPECT_TRUE(kernel_test::read_until(host, got, "\xFF\x01", 2000)) << "a line without a secret is up at once";
    }
    if (c.proof_answered) {
      kernel_test::send_text(host, frame(platform::CABLE_CHALLENGE, challenge));
      platform::CableProof answer = platform::cable_answer(c.secret, challenge);
      got.clear();
      for (int i = 0; i < 40 && got.size() < 34; ++i) {
        run_host_lines(50);
        kernel_test::read_until(host, got, frame(platform::CABLE_ANSWER, answer), 10);
      }
      EXPECT_EQ(got, frame(platform::CABLE_ANSWER, answer));
      EXPECT_FALSE(kernel::lines[1].up) << "not up before the host takes the answer";
    }
    if (c.then.empty())
      close(host);
    else
      kernel_test::send_text(host, c.then == "CHALLENGE" ? frame(platform::CABLE_CHALLENGE, challenge) : c.then);
    run_host_lines(2000, [&] { return kernel::lines[1].up == c.up && (c.up || !kernel::lines[1].fd.valid()); });
    EXPECT_EQ(kernel::lines[1].up, c.up);
    if (c.up) {
      got.clear();
      EXPECT_TRUE(kernel_test::read_until(host, got, "\xFF\x01", 2000)) << "the line's state once up";
    }
    std::string said = testing::internal::GetCapturedStdout();
    std::string want = c.logged;
    if (size_t at = want.find("PORT"); at != std::string::npos) want.replace(at, 4, std::to_string(port));
    EXPECT_NE(said.find(want), std::string::npos) << said;
    EXPECT_EQ(said.find("shared"), std::string::npos) << said;
    if (!c.then.empty()) close(host);
    kernel::lines_teardown();
    kernel::reset_settings();
    close(listener);
  }
}

}  // namespace
