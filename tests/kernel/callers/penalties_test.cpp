// Login failures paid for by their address (the penalty table on stepped
// time), the address a caller is counted by, and who is taken at the
// connect: penalised addresses and addresses with --per-address calls on
// are turned away, others are not; the last lines are kept for callers
// from new addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "kernel/lines/lines.h"
#include "kernel/callers/penalties.h"
#include "kernel/base/settings.h"
#include "kernel/callers/sources.h"

namespace {

using kernel::PenaltyTable;

constexpr int64_t T0 = 1000000;  // any start: the table only compares times

TEST(Penalties, WaitsDoubleFromASecondToAMinute) {
  const int64_t want[] = {0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
  for (int n = 0; n < 10; ++n) EXPECT_EQ(PenaltyTable::wait_for(n), want[n]) << n << " failures";
  EXPECT_EQ(PenaltyTable::wait_for(1000), 60000);
}

TEST(Penalties, EachFailureSpacesTheNextPromptOfItsAddressOnly) {
  PenaltyTable t;
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0), 0);  // nothing counted: at once
  EXPECT_EQ(t.failure("10.0.0.1", T0), 1);
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 200), 800);
  EXPECT_EQ(t.password_prompt("10.0.0.2", T0 + 200), 0);  // another address is not held
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 1000), 0);
  EXPECT_EQ(t.failure("10.0.0.1", T0 + 1500), 2);
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 1500), 2000);
  EXPECT_EQ(t.failure("10.0.0.1", T0 + 3500), 3);
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 3500), 4000);
  EXPECT_EQ(t.failures("10.0.0.2", T0 + 3500), 0);
}

TEST(Penalties, ACallerOnAnotherLineWaitsItsOwnTurn) {
  PenaltyTable t;
  t.failure("10.0.0.1", T0);
  t.failure("10.0.0.1", T0);                                  // two counted: two seconds apart
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 2000), 0);     // the first line's prompt
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 2000), 2000);  // the second line's waits on
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 4000), 0);
}

TEST(Penalties, PenaltiesRunDownWithTime) {
  PenaltyTable t;
  for (int i = 0; i < 3; ++i) t.failure("10.0.0.1", T0);
  EXPECT_EQ(t.failures("10.0.0.1", T0), 3);
  EXPECT_EQ(t.failures("10.0.0.1", T0 + 60000), 2);
  EXPECT_EQ(t.failures("10.0.0.1", T0 + 179999), 1);
  EXPECT_EQ(t.failures("10.0.0.1", T0 + 180000), 0);
  // A prompt after a minute waits for the failures still counted.
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 60000), 0);
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 60001), 1999);
  // Run down, the address is forgotten.
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 180000), 0);
  EXPECT_EQ(t.size(), 0u);
  // A failure after a while counts from what is left.
  t.failure("10.0.0.3", T0);
  EXPECT_EQ(t.failure("10.0.0.3", T0 + 30000), 2);
  EXPECT_EQ(t.failure("10.0.0.3", T0 + 200000), 1);
}

TEST(Penalties, AnAddressWithManyFailuresIsTurnedAwayUntilTheyRunDown) {
  PenaltyTable t;
  for (int i = 0; i < 5; ++i) t.failure("10.0.0.1", T0);
  EXPECT_FALSE(t.turned_away("10.0.0.1", T0));  // five minutes: still let in, to wait
  t.failure("10.0.0.1", T0);
  EXPECT_TRUE(t.turned_away("10.0.0.1", T0));
  EXPECT_FALSE(t.turned_away("10.0.0.2", T0));
  EXPECT_TRUE(t.turned_away("10.0.0.1", T0 + 59999));
  EXPECT_FALSE(t.turned_away("10.0.0.1", T0 + 60000));
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 60000), 0);
  EXPECT_EQ(t.password_prompt("10.0.0.1", T0 + 60000), PenaltyTable::wait_for(5));
}

// The i-th of many made-up sources ("a0", "a1", ...). Appended rather
// than "a" + text, on which GCC 12 warns falsely (-Wrestrict) at -O3.
std::string made_up_source(size_t i) { return std::string("a").append(std::to_string(i)); }

TEST(Penalties, TheTableKeepsItsSizeWhenAddressesFlood) {
  PenaltyTable t;
  for (size_t i = 0; i < PenaltyTable::MAX_SOURCES + 50; ++i)
    t.failure(made_up_source(i), T0 + static_cast<int64_t>(i));
  EXPECT_EQ(t.size(), PenaltyTable::MAX_SOURCES);
  EXPECT_EQ(t.failures("a0", T0 + 100), 0);  // the earliest made room
  EXPECT_EQ(t.failures(made_up_source(PenaltyTable::MAX_SOURCES + 49), T0 + 20000), 1);
}

sockaddr_storage address(const char* text) {
  sockaddr_storage a{};
  if (std::strchr(text, ':')) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    v6.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    v4.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
  }
  return a;
}

TEST(Sources, CallersAreCountedByAddressAndIpv6ByItsSite) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"192.0.2.77", "192.0.2.77"},
      {"::ffff:192.0.2.77", "192.0.2.77"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(kernel::source_of(address(in)), want) << in;
}

class Admission : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::reset_settings();
    kernel::penalties.clear();
    kernel::lines.clear();
    kernel::lines.resize(6);
    for (uint16_t i = 0; i < 6; ++i) kernel::lines[i].number = i;
    kernel::lines[5].host = true;
  }
  void TearDown() override {
    kernel::lines.clear();
    kernel::penalties.clear();
    kernel::reset_settings();
  }
  // A caller from the source on the line (the descriptor is never used).
  void on_line(uint16_t line, const char* source) {
    kernel::lines[line].fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    kernel::lines[line].caller.source = source;
  }
  std::string refused(const char* source, bool keep_share = true, int64_t now = T0) {
    kernel::CallLimits limits = kernel::telnet_limits();
    limits.keep_share = limits.keep_share && keep_share;
    std::string text = kernel::refusal(source, now, limits, why);
    EXPECT_EQ(text.empty(), why.empty()) << source;
    return text;
  }
  // Held to --per-address only.
  std::string refused_any(const char* source) { return refused(source, false); }
  std::string why;
};

TEST_F(Admission, AtMostPerAddressCallsAtOnceFromOneAddress) {
  on_line(0, "10.0.0.1");
  on_line(1, "10.0.0.1");
  on_line(2, "10.0.0.2");
  kernel::lines[3].caller.source = "10.0.0.1";  // a call that has ended
  kernel::lines[5].caller.source = "10.0.0.1";  // a host line
  kernel::lines[5].fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(kernel::calls_from("10.0.0.1"), 2);
  EXPECT_EQ(refused_any("10.0.0.1"), "");
  on_line(3, "10.0.0.1");
  EXPECT_EQ(kernel::calls_from("10.0.0.1"), 3);
  EXPECT_EQ(refused_any("10.0.0.1"), "\r\nToo many calls from your address at once. Please call again later.\r\n");
  EXPECT_EQ(refused_any("10.0.0.2"), "");
  kernel::settings.per_address = 0;  // no limit
  EXPECT_EQ(refused_any("10.0.0.1"), "");
  kernel::settings.per_address = 1;
  EXPECT_NE(refused_any("10.0.0.2"), "");
  EXPECT_EQ(refused_any("10.0.0.3"), "");
}

TEST_F(Admission, APenalisedAddressIsTurnedAwayWithItsOwnText) {
  for (int i = 0; i < 6; ++i) kernel::penalties.failure("10.0.0.1", T0);
  EXPECT_EQ(refused("10.0.0.1"), "\r\nToo many failed logins from your address. Please call again later.\r\n");
  EXPECT_EQ(refused("10.0.0.2"), "");
}

TEST(LineShares, AQuarterOfTheCallerLinesIsKept) {
  const int want[][2] = {{0, 0}, {1, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {9, 2}, {100, 25}};
  for (const auto& [caller_lines, kept] : want) EXPECT_EQ(kernel::kept_lines(caller_lines), kept) << caller_lines;
  const struct {
    int caller_lines, free_lines;
    bool newcomer, may;
  } cases[] = {
      {8, 3, false, true}, {8, 2, false, false}, {8, 2, true, true},  {8, 1, true, true},
      {8, 0, true, false}, {4, 1, false, false}, {4, 2, false, true}, {3, 1, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kernel::may_take_line(c.caller_lines, c.free_lines, c.newcomer), c.may)
        << c.free_lines << " of " << c.caller_lines << " free, newcomer " << c.newcomer;
}

// Nine caller lines, two of them kept: an address already on, or one
// whose login just failed or timed out, takes none of the last two.
TEST_F(Admission, TheLastLinesAreKeptForCallersFromNewAddresses) {
  kernel::lines.clear();
  kernel::lines.resize(10);
  for (uint16_t i = 0; i < 10; ++i) kernel::lines[i].number = i;
  kernel::lines[9].host = true;
  for (uint16_t i = 0; i < 4; ++i) on_line(i, "10.0.1.1");
  const std::string full = "\r\nThe BBS is full. Please call again later.\r\n";
  on_line(4, "10.0.0.1");
  on_line(5, "10.0.0.2");
  EXPECT_EQ(refused("10.0.0.1"), "");  // three free: one is not kept
  on_line(6, "10.0.0.3");
  EXPECT_EQ(refused("10.0.0.1"), full);
  EXPECT_EQ(why, "the 2 free lines are kept for callers from new addresses");
  EXPECT_EQ(refused("10.0.0.1", false), "");  // a call the share does not apply to
  EXPECT_EQ(refused("10.0.0.4"), "");
  kernel::penalties.failure("10.0.0.5", T0);  // its login timed out
  EXPECT_EQ(refused("10.0.0.5"), full);
  EXPECT_EQ(refused("10.0.0.5", true, T0 + PenaltyTable::FAILURE_MS), "");  // the penalty has run down
  on_line(7, "10.0.0.4");
  EXPECT_EQ(refused("10.0.0.2"), full);
  EXPECT_EQ(why, "the 1 free line is kept for callers from new addresses");
  EXPECT_EQ(refused("10.0.0.6"), "");
  on_line(8, "10.0.0.6");
  EXPECT_EQ(refused("10.0.0.7"), full);
  EXPECT_EQ(why, "every caller line is busy");
  kernel::lines[5].fd.reset();  // a call ends, but its line is not free until its tasks are gone
  kernel::lines[5].hung_up = true;
  EXPECT_EQ(refused("10.0.0.7"), full);
  // Callers who share an address: nothing is kept.
  kernel::lines[5].hung_up = false;
  kernel::lines[6].fd.reset();
  EXPECT_EQ(refused("10.0.0.1"), full);
  kernel::settings.per_address = 0;
  EXPECT_EQ(refused("10.0.0.1"), "");
}

}  // namespace
