// Login failures paid for by their address (the penalty table on stepped
// time), the address a caller is counted by, and who is taken at the
// connect: penalised addresses and addresses with --per-address calls on
// are turned away, others are not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "kernel/lines.h"
#include "kernel/penalties.h"
#include "kernel/settings.h"
#include "kernel/sources.h"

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
    kernel::lines.assign(6, kernel::Line{});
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
    kernel::lines[line].fd = 100 + line;
    kernel::lines[line].caller.source = source;
  }
  std::string refused(const char* source) {
    std::string why;
    std::string text = kernel::refusal(source, T0, why);
    EXPECT_EQ(text.empty(), why.empty()) << source;
    return text;
  }
};

TEST_F(Admission, AtMostPerAddressCallsAtOnceFromOneAddress) {
  on_line(0, "10.0.0.1");
  on_line(1, "10.0.0.1");
  on_line(2, "10.0.0.2");
  kernel::lines[3].caller.source = "10.0.0.1";  // a call that has ended
  kernel::lines[5].caller.source = "10.0.0.1";  // a host line
  kernel::lines[5].fd = 105;
  EXPECT_EQ(kernel::calls_from("10.0.0.1"), 2);
  EXPECT_EQ(refused("10.0.0.1"), "");
  on_line(3, "10.0.0.1");
  EXPECT_EQ(kernel::calls_from("10.0.0.1"), 3);
  EXPECT_EQ(refused("10.0.0.1"), "\r\nToo many calls from your address at once. Please call again later.\r\n");
  EXPECT_EQ(refused("10.0.0.2"), "");
  kernel::settings.per_address = 0;  // no limit
  EXPECT_EQ(refused("10.0.0.1"), "");
  kernel::settings.per_address = 1;
  EXPECT_NE(refused("10.0.0.2"), "");
  EXPECT_EQ(refused("10.0.0.3"), "");
}

TEST_F(Admission, APenalisedAddressIsTurnedAwayWithItsOwnText) {
  for (int i = 0; i < 6; ++i) kernel::penalties.failure("10.0.0.1", T0);
  EXPECT_EQ(refused("10.0.0.1"), "\r\nToo many failed logins from your address. Please call again later.\r\n");
  EXPECT_EQ(refused("10.0.0.2"), "");
}

}  // namespace
