// corvane.conf as corvane-run reads it: a table of good and bad lines,
// how the nodes are laid on host lines, the kernel's file written from it
// and checked by the real kernel, and the backoff of a part that keeps
// ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/fake_clock.h"
#include "tools/corvane_run/backoff.h"
#include "tools/corvane_run/kernel_config.h"
#include "tools/corvane_run/run_config.h"

namespace {

using namespace corvane_run;

bool parse(const std::string& text, RunConfig& c, std::string& error) {
  std::istringstream in(text);
  return parse_run_config("corvane.conf", in, c, error) && assign_host_lines(c, error);
}

struct BadCase {
  const char* text;
  const char* error;  // the whole line said
};

TEST(RunConfig, EveryBadLineIsNamedWithWhatIsWrong) {
  const BadCase cases[] = {
      {"home\n", "corvane.conf:1: home needs a value"},
      {"# a comment\n\nhome var/lib\n", "corvane.conf:3: home var/lib: the working directory is an absolute path"},
      {"allow-root maybe\n", "corvane.conf:1: allow-root maybe: yes or no"},
      {"log-files 1\n", "corvane.conf:1: log-files 1: yes or no"},
      {"user a:b\n", "corvane.conf:1: user a:b: not a user name"},
      {"node x cable=tcp:127.0.0.1:7001\n",
       "corvane.conf:1: node needs its number (1 to 250) first: node N cable=PORT ..."},
      {"node 1\n", "corvane.conf:1: node 1 needs cable=tcp:ADDR:PORT or cable=serial:DEVICE"},
      {"node 1 cable=tcp:127.0.0.1\n",
       "corvane.conf:1: node 1: cable tcp:127.0.0.1: the port is tcp:ADDR:PORT or serial:DEVICE"},
      {"node 1 cable=tcp:127.0.0.1:0\n",
       "corvane.conf:1: node 1: cable tcp:127.0.0.1:0: the port is tcp:ADDR:PORT or serial:DEVICE"},
      {"node 1 cable=serial:/dev/ttyS0\n",
       "corvane.conf:1: node 1: a serial cable needs bbs-end=serial:DEVICE, the BBS's end of it"},
      {"node 1 cable=tcp:127.0.0.1:7001 colour=red\n",
       "corvane.conf:1: node 1: unknown option colour (cable, line, bbs-end, peer, secret, baud)"},
      {"node 1 cable=tcp:127.0.0.1:7001 secret\n", "corvane.conf:1: node 1: secret needs a value (secret=...)"},
      {"node 1 cable=tcp:127.0.0.1:7001 line=4 line=5\n", "corvane.conf:1: node 1: line given twice"},
      {"node 1 cable=tcp:127.0.0.1:7001 baud=12\n", "corvane.conf:1: node 1: baud 12: a rate from 300 to 115200"},
      {"node 1 cable=tcp:127.0.0.1:7001\nnode 1 cable=tcp:127.0.0.1:7002\n",
       "corvane.conf:2: node 1 given twice (first on line 1)"},
      {"node 1 cable=tcp:127.0.0.1:7001\nnode 2 cable=tcp:127.0.0.1:7001\n",
       "corvane.conf:2: node 2: its cable is node 1's too"},
      {"lines 0\n", "corvane.conf:1: lines 0: a number of lines from 1 to 1000"},
      {"config other.conf\n",
       "corvane.conf:1: config: corvane.conf holds every setting itself (no other file is read)"},
      // Host lines: outside the kernel's lines, taken twice, none left.
      {"lines 4\nnode 1 cable=tcp:127.0.0.1:7001 line=4\n", "corvane.conf:2: node 1: line 4 is not below lines 4"},
      {"node 1 cable=tcp:127.0.0.1:7001 line=3\nnode 2 cable=tcp:127.0.0.1:7002 line=3\n",
       "corvane.conf:2: node 2: line 3 is node 1's too"},
      {"lines 1\nnode 1 cable=tcp:127.0.0.1:7001 line=0\nnode 2 cable=tcp:127.0.0.1:7002\n",
       "corvane.conf:3: node 2: no line left for it (lines 1)"},
  };
  for (const BadCase& bad : cases) {
    RunConfig c;
    std::string error;
    EXPECT_FALSE(parse(bad.text, c, error)) << bad.text;
    EXPECT_EQ(error, bad.error) << bad.text;
  }
}

TEST(RunConfig, GoodLinesTakeTheirValuesAndHandTheRestToTheKernel) {
  RunConfig c;
  std::string error;
  ASSERT_TRUE(
      parse("# the system\n"
            "home /srv/bbs\n"
            "data = \"door data\"\n"
            "user bbs\n"
            "allow-root no\n"
            "log-files yes\n"
            "telnet 0.0.0.0:23\n"
            "minutes 45\n"
            "rlogin 127.0.0.1:5513\n"
            "rlogin-peer local=127.0.0.1,secret=s1\n"
            "some-future-setting on\n"
            "node 2 cable=tcp:127.0.0.1:7002 peer=10.0.0.9 secret=cable2 baud=19200\n"
            "node 1 cable=serial:/dev/ttyUSB0 bbs-end=serial:/dev/ttyS0 line=0\n",
            c, error))
      << error;
  EXPECT_EQ(c.home, "/srv/bbs");
  EXPECT_EQ(c.data_path(), "/srv/bbs/door data");
  EXPECT_EQ(c.user, "bbs");
  EXPECT_EQ(c.user_line, 4);
  EXPECT_TRUE(c.log_files);
  EXPECT_EQ(c.telnet, "0.0.0.0:23");
  EXPECT_EQ(c.telnet_line, 7);
  EXPECT_EQ(c.rlogin, "127.0.0.1:5513");
  ASSERT_EQ(c.nodes.size(), 2u);
  EXPECT_EQ(c.nodes[0].number, 2);
  EXPECT_EQ(c.nodes[0].bbs_end, "tcp:127.0.0.1:7002");  // a tcp: cable: the kernel dials where the host listens
  EXPECT_EQ(c.nodes[0].peer, "10.0.0.9");
  EXPECT_EQ(c.nodes[0].secret, "cable2");
  EXPECT_EQ(c.nodes[0].baud, 19200);
  EXPECT_EQ(c.nodes[1].bbs_end, "serial:/dev/ttyS0");
  // Four caller lines and one a node: lines 0 (given) and 5 (the top).
  EXPECT_EQ(c.line_count(), 6);
  EXPECT_EQ(c.nodes[0].line, 5);
  EXPECT_EQ(c.nodes[1].line, 0);
  // Every name that is not corvane-run's, the listeners too, in order.
  std::string names;
  for (const KernelSetting& s : c.kernel) names += s.name + "@" + std::to_string(s.source_line) + " ";
  EXPECT_EQ(names, "telnet@7 minutes@8 rlogin@9 rlogin-peer@10 some-future-setting@11 ");
}

TEST(RunConfig, NodesTakeTheTopLinesInTheFilesOrder) {
  RunConfig c;
  std::string error;
  ASSERT_TRUE(
      parse("lines 8\nnode 1 cable=tcp:127.0.0.1:7001\nnode 2 cable=tcp:127.0.0.1:7002\n"
            "node 3 cable=tcp:127.0.0.1:7003 line=7\n",
            c, error))
      << error;
  EXPECT_EQ(c.nodes[0].line, 5);
  EXPECT_EQ(c.nodes[1].line, 6);
  EXPECT_EQ(c.nodes[2].line, 7);
}

TEST(KernelConfig, WrittenWithTheBoundListenersAndALinkOnEachNodesLine) {
  RunConfig c;
  std::string error;
  ASSERT_TRUE(
      parse("telnet 0.0.0.0:23\nminutes 45\nrlogin 0.0.0.0:513\nautoexec \"ECHO hi\"\n"
            "node 1 cable=tcp:127.0.0.1:7001\n",
            c, error));
  KernelConfig k = make_kernel_config(c);
  EXPECT_EQ(k.text.substr(k.text.find('\n') + 1),
            "lines 5\n"
            "telnet fd:3\n"
            "rlogin fd:4\n"
            "minutes 45\n"
            "autoexec \"ECHO hi\"\n"
            "host-line 4=tcp:127.0.0.1:7001\n"
            "autoexec \"TARNWICK.EXE /L /C4 /D\"\n");
  EXPECT_EQ(k.source_lines, (std::vector<int>{0, 0, 1, 3, 2, 4, 5, 5}));
  // The kernel's word on a line of its file, said of the line it came from.
  EXPECT_EQ(kernel_error_in_source("bbskernel: /h/run/kernel.conf:5: minutes 99999: minutes from 0\nusage: ...\n",
                                   "/h/run/kernel.conf", k, "/etc/corvane.conf"),
            "/etc/corvane.conf:2: minutes 99999: minutes from 0");
  EXPECT_EQ(
      kernel_error_in_source("bbskernel: host line 4 given twice\n", "/h/run/kernel.conf", k, "/etc/corvane.conf"),
      "/etc/corvane.conf: host line 4 given twice");
}

// The real kernel checks what it is handed: a name it does not know, a
// value it refuses, a host line of the sysop's that a node's takes too.
TEST(KernelConfig, TheKernelsOwnCheckNamesTheLineOfCorvaneConf) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"minutes 10\nfrobnicate 3\n", "corvane.conf:2: unknown setting frobnicate"},
      {"\nper-address many\n", "corvane.conf:2: per-address many: calls from 0 (no limit)"},
      {"lines 6\nhost-line 5=tcp:127.0.0.1:9\nnode 1 cable=tcp:127.0.0.1:7001\n",
       "corvane.conf: host line 5 given twice"},
  };
  std::string path = testing::TempDir() + "corvane-run-kernel-" + std::to_string(getpid()) + ".conf";
  for (const auto& bad : cases) {
    RunConfig c;
    std::string error;
    ASSERT_TRUE(parse(bad.text, c, error)) << error;
    EXPECT_FALSE(write_and_check_kernel_config(c, CORVANE_BIN_DIR "/bbskernel", path, error)) << bad.text;
    EXPECT_EQ(error, bad.error);
  }
  RunConfig good;
  std::string error;
  ASSERT_TRUE(parse("minutes 10\nrlogin 127.0.0.1:5513\nrlogin-peer local=127.0.0.1\nnode 1 cable=tcp:127.0.0.1:7001\n",
                    good, error));
  EXPECT_TRUE(write_and_check_kernel_config(good, CORVANE_BIN_DIR "/bbskernel", path, error)) << error;
  unlink(path.c_str());
}

TEST(Backoff, DoublesFromOneSecondToThirtyAndStartsAfreshAfterASteadyRun) {
  platform::FakeClock clock;
  Backoff b;
  std::vector<int64_t> waits;
  for (int i = 0; i < 7; ++i) {
    b.started(clock.monotonic_ms());
    clock.advance_ms(200);  // dies at once, as a missing program does
    int64_t wait = b.ended(clock.monotonic_ms());
    waits.push_back(wait);
    clock.advance_ms(wait);
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // A run of a minute or more counts as having worked.
  b.started(clock.monotonic_ms());
  clock.advance_ms(Backoff::STEADY_MS);
  EXPECT_EQ(b.ended(clock.monotonic_ms()), 1000);
  // Just short of it still backs off further.
  b.started(clock.monotonic_ms());
  clock.advance_ms(Backoff::STEADY_MS - 1);
  EXPECT_EQ(b.ended(clock.monotonic_ms()), 2000);
}

}  // namespace
