/*
 * Feeds command lines, single settings and config files to the kernel's settings code, then checks
 * the stored values and the refusal texts. The parse helper runs the argument parser and then the
 * check of the settings as a whole, while other tests hand apply_setting one name and value at a
 * time. The reload test depends on order: remember_arguments comes first, because has_config_file
 * and reload_settings are given no arguments themselves. The last tests take a listening socket by
 * its descriptor number and follow a host line's secret from setting or file until it is blanked
 * in the arguments.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "kernel/callers/caller_port.h"
#include "kernel/base/settings.h"
#include "tests/kernel/running_kernel.h"

namespace {

// True only if both the parsing and the check succeed; the check doesn't run after a failed parse.
// The args are taken by value because argv needs writable characters, and these last just for the
// call. The program name is a literal, so nothing may write to argv[0].
bool parse(std::vector<std::string> args, kernel::Settings& s, std::string& error) {
  std::vector<char*> argv = {const_cast<char*>("bbskernel")};
  for (std::string& a : args) argv.push_back(a.data());
  return kernel::parse_arguments(static_cast<int>(argv.size()), argv.data(), s, error) &&
         kernel::check_settings(s, error);
}

TEST(Settings, CommandLineOfTheStartScript) {
  kernel::Settings s;
  std::string error;
  // Options are accepted as "--name value" and as "--name=value". In the second form only the
  // first "=" after the name splits, so "5=serial:/dev/ttyS1" stays whole. Repeated --host-line
  // and --autoexec options add up in the order given.
  ASSERT_TRUE(parse({"--lines", "6", "--telnet", "127.0.0.1:2323", "--host-line", "4=tcp:127.0.0.1:7001",
                     "--host-line=5=serial:/dev/ttyS1", "--programs", "/opt/bin", "--users", "u.db", "--minutes", "0",
                     "--autoexec", "TARNWICK.EXE /L /C4 /D", "--autoexec", "TARNWICK.EXE /L /C5 /D"},
                    s, error))
      << error;
  EXPECT_EQ(s.lines, 6);
  EXPECT_EQ(s.telnet, "127.0.0.1:2323");
  ASSERT_EQ(s.host_lines.size(), 2u);
  EXPECT_EQ(s.host_lines[0].line, 4);
  EXPECT_EQ(s.host_lines[0].port, "tcp:127.0.0.1:7001");
  EXPECT_EQ(s.host_lines[1].port, "serial:/dev/ttyS1");
  EXPECT_EQ(s.programs, "/opt/bin");
  EXPECT_EQ(s.minutes, 0);
  EXPECT_EQ(s.autoexec, (std::vector<std::string>{"TARNWICK.EXE /L /C4 /D", "TARNWICK.EXE /L /C5 /D"}));
}

TEST(Settings, BadValuesAreRefusedWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"--lines", "0"},
      {"--lines", "1001"},
      {"--lines", "8x"},
      {"--minutes", "-1"},
      {"--per-address", "-1"},
      {"--per-address", "3x"},
      {"--login-deadline", "0"},
      {"--host-line", "4"},
      {"--host-line", "4=udp:1.2.3.4:5"},
      {"--host-line", "4=tcp:"},
      {"--lines", "4", "--host-line", "4=tcp:127.0.0.1:1"},
      {"--host-line", "1=tcp:h:1", "--host-line", "1=tcp:h:2"},
      {"--frobnicate", "1"},
      {"--lines"},
      {"stray"},
  };
  for (const auto& args : bad) {
    // Every case starts from default settings, so one refused command line can't affect the next.
    kernel::Settings s;
    std::string error;
    EXPECT_FALSE(parse(args, s, error)) << testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

// Every setting by name: the value lands in its own field, and a bad one is
// refused with the setting, the value and what it should be.
TEST(Settings, EachSettingTakesItsValueOrSaysWhatItShouldBe) {
  const struct {
    const char* name;
    // Null where no value can be good, as for the name that is no setting.
    const char* good;
    const char* bad;
    const char* message;  // for the bad value
  } cases[] = {
      {"lines", "1000", "1001", "lines 1001: a number of lines from 1 to 1000"},
      {"telnet", "0.0.0.0:23", "localhost", "telnet localhost: ADDR:PORT"},
      {"host-line", "2=serial:/dev/ttyS0", "x=tcp:h:1",
       "host-line x=tcp:h:1: L=tcp:ADDR:PORT[,secret=S|,secret-file=FILE] or L=serial:DEVICE"},
      {"host-line", "2=tcp:h:1", "2=tcp", "host-line 2=tcp: the port is tcp:ADDR:PORT or serial:DEVICE"},
      {"minutes", "0", "32768", "minutes 32768: minutes from 0 (no limit) to 32767"},
      {"autoexec", "  DOOR.EXE /X  ", "  ", "autoexec   : a command"},
      {"login-seconds", "86400", "0", "login-seconds 0: seconds from 1"},
      {"login-deadline", "1", "86401", "login-deadline 86401: seconds from 1"},
      {"per-address", "10000", "10001", "per-address 10001: calls from 0 (no limit)"},
      {"hangup-seconds", "0", "3601", "hangup-seconds 3601: seconds from 0"},
      {"lock-seconds", "86400", "0", "lock-seconds 0: seconds from 1"},
      {"charset", "utf8", "latin1", "charset latin1: cp437, utf-8 or ask"},
      {"rlogin", "127.0.0.1:513", "513", "rlogin 513: ADDR:PORT"},
      {"rlogin-seconds", "3600", "", "rlogin-seconds : seconds from 1"},
      {"frobnicate", nullptr, "1", "unknown setting frobnicate"},
  };
  // The good value is applied first and the bad one after it, to the same settings. The message is
  // compared as a whole: name, a blank, the value as given, a colon and what was expected. An
  // empty value therefore leaves a blank before the colon.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kernel::Settings s;
    std::string error;
    if (c.good) {
      EXPECT_TRUE(kernel::apply_setting(c.name, c.good, s, error)) << error;
    }
    EXPECT_FALSE(kernel::apply_setting(c.name, c.bad, s, error));
    EXPECT_EQ(error, c.message);
  }

  kernel::Settings s;
  std::string error;
  // All values go into one Settings object and differ from each other where fields share a type. A
  // value stored in the wrong field would show up below, either there or in the field it should
  // have reached.
  const std::vector<std::pair<std::string, std::string>> all = {
      {"lines", "7"},
      {"telnet", "[::1]:2323"},
      {"host-line", "5=tcp:127.0.0.1:7001"},
      {"programs", "/p"},
      {"users", "/u.db"},
      {"minutes", "45"},
      {"autoexec", " A /B "},
      {"trace", "/t"},
      {"tables", "/tab"},
      {"login-seconds", "9"},
      {"login-deadline", "99"},
      {"per-address", "4"},
      {"hangup-seconds", "6"},
      {"charset", "ask"},
      {"rlogin", "127.0.0.1:513"},
      {"rlogin-seconds", "8"},
      {"rlogin-peer", "vale=10.0.0.0/8,minutes=20"},
  };
  for (const auto& [name, value] : all) EXPECT_TRUE(kernel::apply_setting(name, value, s, error)) << name << error;
  EXPECT_EQ(s.lines, 7);
  EXPECT_EQ(s.telnet, "[::1]:2323");
  ASSERT_EQ(s.host_lines.size(), 1u);
  EXPECT_EQ(s.host_lines[0].line, 5);
  EXPECT_EQ(s.host_lines[0].port, "tcp:127.0.0.1:7001");
  EXPECT_EQ(s.programs, "/p");
  EXPECT_EQ(s.users, "/u.db");
  EXPECT_EQ(s.minutes, 45);
  // Blanks around the command are dropped, the one inside it is kept.
  EXPECT_EQ(s.autoexec, std::vector<std::string>{"A /B"});
  EXPECT_EQ(s.trace_dir, "/t");
  EXPECT_EQ(s.tables, "/tab");
  EXPECT_EQ(s.login_seconds, 9);
  EXPECT_EQ(s.login_deadline, 99);
  EXPECT_EQ(s.per_address, 4);
  EXPECT_EQ(s.hangup_seconds, 6);
  EXPECT_EQ(s.charset, kernel::CallerCharset::ask);
  EXPECT_EQ(s.rlogin, "127.0.0.1:513");
  EXPECT_EQ(s.rlogin_seconds, 8);
  ASSERT_EQ(s.rlogin_peers.size(), 1u);
  // The peer's own 20 minutes must stay apart from the 45 minutes set for callers in general.
  EXPECT_EQ(s.rlogin_peers[0].minutes, 20);
  // Letter case doesn't matter, and utf8 works without the hyphen. The last name applied is utf8,
  // so that is the charset left after the loop.
  for (const char* name : {"cp437", "CP437", "utf-8", "UTF-8", "utf8"})
    EXPECT_TRUE(kernel::apply_setting("charset", name, s, error)) << name;
  EXPECT_EQ(s.charset, kernel::CallerCharset::utf8);
}

TEST(Settings, ConfigFileHoldsTheSameSettings) {
  std::string dir = kernel_test::make_temp_dir();
  // Comment lines and empty lines are skipped, "=" between name and value is optional, and quotes
  // around a command are taken off.
  kernel_test::write_file(dir + "/bbs.conf",
                          "# the BBS\n"
                          "lines 3\n"
                          "host-line = 2=tcp:127.0.0.1:7001\n"
                          "autoexec \"TARNWICK.EXE /L /C2 /D\"\n"
                          "\n"
                          "minutes 30\n"
                          "per-address 0\n"
                          "login-deadline 60\n");
  kernel::Settings s;
  std::string error;
  // Arguments are applied from left to right, with the file read where --config stands. So
  // --minutes 20 after it replaces the 30 from the file.
  ASSERT_TRUE(parse({"--config", dir + "/bbs.conf", "--minutes", "20"}, s, error)) << error;
  EXPECT_EQ(s.lines, 3);
  ASSERT_EQ(s.host_lines.size(), 1u);
  EXPECT_EQ(s.host_lines[0].line, 2);
  EXPECT_EQ(s.autoexec, std::vector<std::string>{"TARNWICK.EXE /L /C2 /D"});
  EXPECT_EQ(s.minutes, 20);  // later settings win
  EXPECT_EQ(s.per_address, 0);
  EXPECT_EQ(s.login_deadline, 60);
  // The defaults are 3 and 180, so the 0 and 60 checked above can only have come from the file.
  EXPECT_EQ(kernel::Settings{}.per_address, 3);
  EXPECT_EQ(kernel::Settings{}.login_deadline, 180);
  kernel_test::write_file(dir + "/bad.conf", "lines 3\nlines many\n");
  kernel::Settings t;
  EXPECT_FALSE(parse({"--config", dir + "/bad.conf"}, t, error));
  EXPECT_NE(error.find("bad.conf:2"), std::string::npos) << error;
  // A config file that was asked for but isn't there is an error, not an empty set of settings.
  EXPECT_FALSE(parse({"--config", dir + "/missing.conf"}, t, error));
  std::filesystem::remove_all(dir);
}

// SIGHUP's re-read: the peers and the limits are taken, the rest is named
// as taking a restart, and a file that no longer reads changes nothing.
TEST(Settings, ReloadTakesPeersAndLimitsAndNamesWhatTakesARestart) {
  std::string dir = kernel_test::make_temp_dir();
  std::string conf = dir + "/bbs.conf";
  kernel_test::write_file(conf, "lines 6\nminutes 30\nrlogin-peer a=127.0.0.1\n");
  std::vector<std::string> args = {"bbskernel", "--config", conf};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // A reload has no command line at hand, so the arguments are remembered here, with the --config
  // option that tells which file to read again.
  kernel::remember_arguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(kernel::has_config_file());
  kernel::Settings live;
  std::string error;
  ASSERT_TRUE(kernel::parse_arguments(static_cast<int>(argv.size()), argv.data(), live, error)) << error;

  // The new file changes the number of lines as well as the limits, the charset and the peers.
  // Peer a is in both files, which shows whether a reload replaces the table or adds to it.
  kernel_test::write_file(conf,
                          "lines 8\nminutes 45\nper-address 5\ncharset ask\n"
                          "rlogin-peer a=127.0.0.1\nrlogin-peer b=10.0.0.0/8,secret=s\n");
  std::vector<std::string> notes;
  ASSERT_TRUE(kernel::reload_settings(live, error, notes)) << error;
  EXPECT_EQ(live.minutes, 45);
  EXPECT_EQ(live.per_address, 5);
  EXPECT_EQ(live.charset, kernel::CallerCharset::ask);
  // Two peers, not three: the table is replaced by what the file now holds.
  ASSERT_EQ(live.rlogin_peers.size(), 2u);
  EXPECT_EQ(live.rlogin_peers[1].tag, "b");
  EXPECT_EQ(live.lines, 6);  // the lines stay as the kernel started
  // Only the changed setting that was not taken gets a note; the ones that took effect are not
  // listed.
  EXPECT_EQ(notes, std::vector<std::string>{"lines changed: takes a restart of the kernel"});

  kernel_test::write_file(conf, "lines 6\nminutes lots\n");
  notes.clear();
  EXPECT_FALSE(kernel::reload_settings(live, error, notes));
  EXPECT_NE(error.find("bbs.conf:2"), std::string::npos) << error;
  EXPECT_EQ(live.minutes, 45);
  EXPECT_EQ(live.rlogin_peers.size(), 2u);

  std::vector<std::string> plain = {"bbskernel", "--minutes", "5"};
  std::vector<char*> plain_argv;
  for (std::string& a : plain) plain_argv.push_back(a.data());
  // Remembering again replaces the earlier arguments. Without --config among them there is no file
  // to read again.
  kernel::remember_arguments(static_cast<int>(plain_argv.size()), plain_argv.data());
  EXPECT_FALSE(kernel::has_config_file());
  std::filesystem::remove_all(dir);
}

// A listener handed over as fd:N is taken only when N is a listening socket.
TEST(Settings, InheritedListenerMustBeAListeningSocket) {
  std::string error;
  EXPECT_LT(kernel::caller_listen("fd:0", "telnet", error), 0);  // a terminal or /dev/null, not a socket
  EXPECT_EQ(error, "telnet fd:0: not a listening socket the kernel was started with");
  // What follows "fd:" must be a number.
  EXPECT_LT(kernel::caller_listen("fd:x", "telnet", error), 0);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one and the test can't collide with a running
  // service.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The same name is tried twice, before and after listen, so the state of the socket is the only
  // difference between refusal and success.
  std::string name = "fd:" + std::to_string(fd);
  EXPECT_LT(kernel::caller_listen(name, "telnet", error), 0);  // bound, not listening
  ASSERT_EQ(listen(fd, 4), 0);
  // The descriptor itself is returned, not a copy of it.
  EXPECT_EQ(kernel::caller_listen(name, "telnet", error), fd) << error;
  // The socket was created without either flag, so caller_listen has to set both. Non-blocking
  // keeps accept from waiting, and close-on-exec keeps the listener out of programs started later.
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

// A host line's secret comes from the setting or the first line of a file
// (in a --config file too); no message ever holds it, and the kernel's own
// arguments lose it once read.
TEST(Settings, AHostLineSecretIsTakenAndNeverShown) {
  std::string dir = kernel_test::make_temp_dir();
  // The blank and the CR at the end of the first line aren't part of the secret, and the second
  // line is ignored: what counts is "file-phrase".
  kernel_test::write_file(dir + "/cable.secret", "file-phrase \r\nsecond line\n");
  // A first line without text holds no secret, even though the file can be read.
  kernel_test::write_file(dir + "/empty.secret", "\n");
  kernel_test::write_file(dir + "/bbs.conf", "lines 6\nhost-line 4=tcp:127.0.0.1:7001,secret=conf-phrase\n");
  // A case with an empty message must be accepted, with the port split from the secret. Any other
  // must be refused with just that message. In the refusals the secret is replaced by "(not
  // shown)", while the path of a secret file may be shown. The one of 257 bytes is one over the
  // limit.
  const struct {
    std::string value;
    std::string port, secret;  // taken
    std::string message;       // or refused
  } cases[] = {
      {"4=tcp:127.0.0.1:7001,secret=long phrase", "tcp:127.0.0.1:7001", "long phrase", ""},
      {"4=tcp:[::1]:7001,secret-file=" + dir + "/cable.secret", "tcp:[::1]:7001", "file-phrase", ""},
      {"4=serial:/dev/ttyS0,secret=hush", "", "",
       "host-line 4=serial:/dev/ttyS0,secret=(not shown): a secret is for a tcp cable only"},
      {"4=tcp:h:1,secret=", "", "", "host-line 4=tcp:h:1,secret=(not shown): a secret is 1 to 256 bytes"},
      {"4=tcp:h:1,secret=" + std::string(257, 'x'), "", "",
       "host-line 4=tcp:h:1,secret=(not shown): a secret is 1 to 256 bytes"},
      {"4=tcp:h:1,secret=hush,colour=red", "", "",
       "host-line 4=tcp:h:1,secret=(not shown),colour=red: unknown option \"colour\" (secret= or secret-file=)"},
      {"4=tcp:h:1,secret-file=" + dir + "/none", "", "",
       "host-line 4=tcp:h:1,secret-file=" + dir + "/none: cannot read the secret file " + dir + "/none"},
      {"4=tcp:h:1,secret-file=" + dir + "/empty.secret", "", "",
       "host-line 4=tcp:h:1,secret-file=" + dir + "/empty.secret: the secret file " + dir +
           "/empty.secret holds no secret on its first line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    kernel::Settings s;
    std::string error;
    bool taken = kernel::apply_setting("host-line", c.value, s, error);
    // Stops the test here if the outcome is the wrong way round, before host_lines[0] is read from
    // what may be an empty list.
    ASSERT_EQ(taken, c.message.empty()) << error;
    if (taken) {
      ASSERT_EQ(s.host_lines.size(), 1u);
      EXPECT_EQ(s.host_lines[0].port, c.port);
      EXPECT_EQ(s.host_lines[0].secret, c.secret);
    } else {
      EXPECT_EQ(error, c.message);
    }
  }
  kernel::Settings s;
  std::string error;
  ASSERT_TRUE(parse({"--config", dir + "/bbs.conf"}, s, error)) << error;
  // The config file goes through the same setting, so the secret is split off there too.
  EXPECT_EQ(s.host_lines.at(0).secret, "conf-phrase");

  // These strings hold both forms of the option, and a last argument that has "secret=" in it but
  // belongs to --telnet.
  std::string a0 = "bbskernel", a1 = "--host-line", a2 = "4=tcp:h:1,secret=hush,x",
              a3 = "--host-line=5=tcp:h:2,secret=quiet", a4 = "--telnet", a5 = "secret=kept";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data()};
  // The bytes are overwritten where they stand, so every argument keeps its length.
  kernel::hide_host_line_secrets(6, argv);
  // Only the four letters of the secret turn into NULs, up to the comma: 17 characters before them
  // and 2 after make 23. The length is needed because the NULs would end a plain literal.
  EXPECT_EQ(a2, std::string("4=tcp:h:1,secret=\0\0\0\0,x", 23));
  EXPECT_EQ(a3, "--host-line=5=tcp:h:2,secret=" + std::string(5, '\0'));
  EXPECT_EQ(a5, "secret=kept");
  std::filesystem::remove_all(dir);
}

}  // namespace
