// The allowed rlogin peers: entries read from the settings, matched by
// address and secret, and a secret that never shows in a message or in
// the kernel's arguments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <filesystem>

#include "kernel/base/rlogin_peers.h"
#include "kernel/base/settings.h"
#include "tests/kernel/running_kernel.h"

namespace {

using kernel::RloginPeer;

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

// Entries keep their order. A refused entry is reported with EXPECT and still pushed, so the table
// has as many peers as there were entries.
std::vector<RloginPeer> table(std::initializer_list<const char*> entries) {
  std::vector<RloginPeer> peers;
  for (const char* e : entries) {
    RloginPeer p;
    std::string error;
    EXPECT_TRUE(kernel::parse_rlogin_peer(e, p, error)) << e << ": " << error;
    peers.push_back(p);
  }
  return peers;
}

TEST(RloginPeers, GoodEntriesAreRead) {
  RloginPeer p;
  std::string error;
  // The secret runs to the next comma, so the blank inside it belongs to it.
  ASSERT_TRUE(kernel::parse_rlogin_peer("vert=192.0.2.7/24,secret=s3 cr3t,minutes=30", p, error)) << error;
  EXPECT_EQ(p.tag, "vert");
  EXPECT_EQ(p.family, AF_INET);
  EXPECT_EQ(p.bits, 24);
  EXPECT_TRUE(p.has_secret);
  EXPECT_EQ(p.secret, "s3 cr3t");
  EXPECT_EQ(p.minutes, 30);
  EXPECT_EQ(kernel::rlogin_peer_text(p), "vert=192.0.2.7/24, with a secret, 30 minutes a day");

  // The same p is used again on purpose: has_secret and minutes must go back to false and -1, not
  // keep the values of the entry before. The brackets are accepted around an IPv6 address and left
  // out of the text, and without /BITS the whole address counts, 128 bits here.
  ASSERT_TRUE(kernel::parse_rlogin_peer("six_1=[2001:db8::1]", p, error)) << error;
  EXPECT_EQ(p.family, AF_INET6);
  EXPECT_EQ(p.bits, 128);
  EXPECT_FALSE(p.has_secret);
  EXPECT_EQ(p.minutes, -1);
  EXPECT_EQ(kernel::rlogin_peer_text(p), "six_1=2001:db8::1/128");
  // A limit of 0 means no limit and is said so in the text. That differs from the -1 of an entry
  // without minutes, for which the text has nothing to say.
  ASSERT_TRUE(kernel::parse_rlogin_peer("free=10.0.0.0/8,minutes=0", p, error)) << error;
  EXPECT_EQ(kernel::rlogin_peer_text(p), "free=10.0.0.0/8, no time limit");
}

TEST(RloginPeers, TerminalAndOwnNames) {
  RloginPeer p;
  std::string error;
  // Without options the terminal is ansi-bbs and the callers do not play under their own names;
  // the next entry sets both, in the other order from the text made of it.
  ASSERT_TRUE(kernel::parse_rlogin_peer("vert=192.0.2.7", p, error)) << error;
  EXPECT_EQ(p.terminal, "ansi-bbs");
  EXPECT_FALSE(p.own_names);
  ASSERT_TRUE(kernel::parse_rlogin_peer("vert=192.0.2.7,names=own,terminal=vt100", p, error)) << error;
  EXPECT_EQ(p.terminal, "vt100");
  EXPECT_TRUE(p.own_names);
  EXPECT_EQ(kernel::rlogin_peer_text(p),
            "vert=192.0.2.7/32, terminal vt100 for a game asked for by name, its callers play under their own names");
}

// A peer's caller in the doors: NAME@TAG within 31 characters; a name too
// long for that keeps a mark of the whole name, so two long names that
// begin alike stay apart, and the same name always gives the same mark.
TEST(RloginPeers, DoorNamesFitAndStayApart) {
  RloginPeer vert, longest, own;
  std::string error;
  ASSERT_TRUE(kernel::parse_rlogin_peer("vert=192.0.2.7", vert, error));
  // This tag has 16 characters, the most a tag may have. With its "@" it takes 17 of the 31, which
  // leaves 14 for the start of the name and its mark.
  ASSERT_TRUE(kernel::parse_rlogin_peer("sixteen-letters-=192.0.2.7", longest, error));
  ASSERT_TRUE(kernel::parse_rlogin_peer("own=192.0.2.7,names=own", own, error));
  EXPECT_EQ(kernel::door_name(vert, "Ann"), "Ann@vert");
  EXPECT_EQ(kernel::door_name(own, "Ann"), "Ann");
  const std::string fits(26, 'a');  // 26 + "@vert" is 31
  EXPECT_EQ(kernel::door_name(vert, fits), fits + "@vert");
  // Both names have 31 characters and differ only in the last. Simply cutting them to fit before
  // "@vert" would keep 26 equal characters and give two callers one door name.
  const std::string one = std::string(30, 'x') + "1", two = std::string(30, 'x') + "2";
  for (const RloginPeer* p : {&vert, &longest}) {
    std::string a = kernel::door_name(*p, one), b = kernel::door_name(*p, two);
    EXPECT_EQ(a.size(), 31u) << a;
    EXPECT_EQ(b.size(), 31u) << b;
    EXPECT_NE(a, b);
    // The mark depends on the name and the tag alone, so a second call must give the same door
    // name.
    EXPECT_EQ(a, kernel::door_name(*p, one));
    EXPECT_EQ(a.substr(a.size() - p->tag.size() - 1), "@" + p->tag);
    EXPECT_EQ(a.substr(0, 5), "xxxxx");
  }
  // With names=own nothing is added, so a name of 31 characters passes unchanged.
  EXPECT_EQ(kernel::door_name(own, one), one);
}

TEST(RloginPeers, BadEntriesAreRefusedWithoutShowingTheSecret) {
  // Where an entry holds hunter2, the fault lies in another option, before or after the secret, or
  // in a second secret. A message that quoted the entry as it was given would therefore give the
  // secret away.
  const char* bad[] = {
      "127.0.0.1",                       // no tag
      "=127.0.0.1",                      // empty tag
      "a tag=127.0.0.1",                 // blank in the tag
      "averyveryverylongtag=127.0.0.1",  // over 16
      "x=localhost",                     // not numeric
      "x=127.0.0.1/33",
      "x=::1/129",
      "x=127.0.0.1/",
      "x=127.0.0.1/-1",
      "x=127.0.0.1,",         // an empty option
      "x=127.0.0.1,secret=",  // an empty secret
      "x=127.0.0.1,secret=hunter2,secret=hunter2",
      "x=127.0.0.1,minutes=-5,secret=hunter2",
      "x=127.0.0.1,minutes=32768,secret=hunter2",
      "x=127.0.0.1,secret=hunter2,colour=blue",
      "x=127.0.0.1,secret=hunter2,minutes=1,minutes=2",
      "x=127.0.0.1,secret=hunter2,callers=-1",
      "x=127.0.0.1,secret=hunter2,callers=3,callers=4",
      "x=127.0.0.1,secret=hunter2,names=all",
      "x=127.0.0.1,secret=hunter2,terminal=",
      "x=127.0.0.1,secret=hunter2,terminal=ansi/9600",
      "x=127.0.0.1,secret=hunter2,terminal=a b",
  };
  for (const char* text : bad) {
    // A fresh peer and an empty error for each entry, so the check for a message can't pass on
    // text left by the entry before.
    RloginPeer p;
    std::string error;
    EXPECT_FALSE(kernel::parse_rlogin_peer(text, p, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
  RloginPeer p;
  std::string error;
  // A secret of 65 characters is refused, and so is one with a control character in it.
  EXPECT_FALSE(kernel::parse_rlogin_peer("x=127.0.0.1,secret=" + std::string(65, 'h'), p, error));
  // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would be
  // the single character 0x1b, not 0x01 and a "b".
  EXPECT_FALSE(
      kernel::parse_rlogin_peer("x=127.0.0.1,secret=a\x01"
                                "b",
                                p, error));
  // Only the value of the secret is replaced. The options after it stay readable, so the result
  // can still tell which entry is meant.
  EXPECT_EQ(kernel::without_secret("t=1.2.3.4,secret=hunter2,minutes=3"), "t=1.2.3.4,secret=(not shown),minutes=3");
}

TEST(RloginPeers, MatchedByNetworkThenBySecret) {
  // The first two entries share one address, so only the secret can tell them apart. The /25 of
  // the last one ends inside a byte: 129 has the top bit of 128 set and matches, 127 has not and
  // doesn't.
  auto peers = table({"one=127.0.0.1,secret=alpha", "two=127.0.0.1,secret=beta", "lan=192.0.2.0/24",
                      "six=2001:db8:1::/48", "odd=198.51.100.128/25"});
  // No match is a null pointer, shown here as "-" so that every case compares plain text.
  auto peer = [&](const char* from, const char* client_user) -> std::string {
    const RloginPeer* p = kernel::rlogin_peer_for(peers, address(from), client_user);
    return p ? p->tag : "-";
  };
  EXPECT_EQ(peer("127.0.0.1", "alpha"), "one");
  EXPECT_EQ(peer("127.0.0.1", "beta"), "two");
  EXPECT_EQ(peer("127.0.0.1", "gamma"), "-");  // a wrong secret
  // A secret must match in full: neither the start of one nor one with a letter more will do.
  EXPECT_EQ(peer("127.0.0.1", "alph"), "-");
  EXPECT_EQ(peer("127.0.0.1", "alphaa"), "-");
  EXPECT_EQ(peer("127.0.0.1", ""), "-");
  EXPECT_EQ(peer("::ffff:127.0.0.1", "beta"), "two");  // mapped into IPv6
  EXPECT_EQ(peer("192.0.2.200", "anything"), "lan");   // no secret: any client user
  EXPECT_EQ(peer("192.0.3.1", "anything"), "-");
  // A /48 covers the first three groups, 2001:db8:1, so whatever follows them matches. The next
  // address differs in the third group.
  EXPECT_EQ(peer("2001:db8:1:ffff::9", "x"), "six");
  EXPECT_EQ(peer("2001:db8:2::9", "x"), "-");
  EXPECT_EQ(peer("198.51.100.129", "x"), "odd");
  EXPECT_EQ(peer("198.51.100.127", "x"), "-");

  // This question is answered from the address alone, before any secret is known. An empty table
  // allows nobody, and ::1 isn't taken for 127.0.0.1.
  EXPECT_TRUE(kernel::rlogin_address_allowed(peers, address("127.0.0.1")));
  EXPECT_FALSE(kernel::rlogin_address_allowed(peers, address("127.0.0.2")));
  EXPECT_FALSE(kernel::rlogin_address_allowed(peers, address("::1")));
  EXPECT_FALSE(kernel::rlogin_address_allowed({}, address("127.0.0.1")));
  // With only the address to go by, both peers there are named, in the order of the table.
  EXPECT_EQ(kernel::rlogin_tags_at(peers, address("127.0.0.1")), "one, two");
}

// Overlapping entries: a secret, once an entry at the address has one,
// decides; an entry without a secret takes only an address no entry with
// a secret holds as closely. The order of the entries does not matter.
TEST(RloginPeers, OverlappingEntriesTheSecretWins) {
  // Each case gives two entries, the calling address, the client user sent as the secret, and the
  // tag that must win.
  const struct {
    std::vector<const char*> entries;
    const char* from;
    const char* client_user;
    const char* tag;  // "-": refused
  } cases[] = {
      // An open network around a BBS with a secret.
      {{"open=127.0.0.0/8", "closed=127.0.0.1,secret=alpha"}, "127.0.0.1", "alpha", "closed"},
      {{"open=127.0.0.0/8", "closed=127.0.0.1,secret=alpha"}, "127.0.0.1", "wrong", "-"},
      {{"open=127.0.0.0/8", "closed=127.0.0.1,secret=alpha"}, "127.0.0.1", "", "-"},
      {{"closed=127.0.0.1,secret=alpha", "open=127.0.0.0/8"}, "127.0.0.1", "wrong", "-"},
      {{"open=127.0.0.0/8", "closed=127.0.0.1,secret=alpha"}, "127.0.0.2", "anything", "open"},
      // An open BBS at one address inside a network that needs a secret.
      {{"wide=127.0.0.0/8,secret=alpha", "host=127.0.0.9"}, "127.0.0.9", "anything", "host"},
      {{"wide=127.0.0.0/8,secret=alpha", "host=127.0.0.9"}, "127.0.0.9", "alpha", "wide"},
      {{"wide=127.0.0.0/8,secret=alpha", "host=127.0.0.9"}, "127.0.0.8", "anything", "-"},
      // The same network with and without a secret: the secret decides.
      {{"open=127.0.0.1", "closed=127.0.0.1,secret=alpha"}, "127.0.0.1", "wrong", "-"},
      {{"open=127.0.0.1", "closed=127.0.0.1,secret=alpha"}, "127.0.0.1", "alpha", "closed"},
      // Two secrets that take the call: the closer network.
      {{"wide=127.0.0.0/8,secret=alpha", "near=127.0.0.0/24,secret=alpha"}, "127.0.0.1", "alpha", "near"},
      {{"wide=127.0.0.0/8,secret=alpha", "near=127.0.0.0/24,secret=beta"}, "127.0.0.1", "alpha", "wide"},
      // Two open networks: the closer one.
      {{"wide=10.0.0.0/8", "near=10.1.0.0/16"}, "10.1.2.3", "x", "near"},
  };
  for (const auto& c : cases) {
    std::vector<RloginPeer> peers;
    // The entries are parsed one at a time because table takes an initializer list, which can't be
    // made from a vector.
    for (const char* e : c.entries) peers.push_back(table({e})[0]);
    const RloginPeer* p = kernel::rlogin_peer_for(peers, address(c.from), c.client_user);
    EXPECT_EQ(p ? p->tag : std::string("-"), c.tag)
        << c.entries[0] << " " << c.entries[1] << " from " << c.from << " as \"" << c.client_user << "\"";
  }
}

TEST(RloginPeers, CallersAtOnceBeforeTheHandshake) {
  auto peers = table({"a=10.0.0.1,callers=4", "b=10.0.0.0/24,callers=9", "c=10.0.1.0/24", "d=10.0.2.1,callers=2"});
  EXPECT_EQ(kernel::rlogin_callers_at(peers, address("10.0.0.1")), 9);  // either peer may be calling
  EXPECT_EQ(kernel::rlogin_callers_at(peers, address("10.0.0.2")), 9);
  EXPECT_EQ(kernel::rlogin_callers_at(peers, address("10.0.1.5")), 0);  // no limit
  EXPECT_EQ(kernel::rlogin_callers_at(peers, address("10.0.2.1")), 2);
  EXPECT_EQ(kernel::rlogin_peer_text(peers[0]), "a=10.0.0.1/32, at most 4 callers at once");
}

TEST(RloginPeers, SettingsAndConfigFileAddUpAndNeverShowTheSecret) {
  std::string dir = kernel_test::make_temp_dir();
  // The file mixes the forms "name value" and "name = value"; both must read the same. The second
  // peer entry has "=" signs of its own, which must stay part of the value.
  kernel_test::write_file(dir + "/bbs.cfg",
                          "rlogin 127.0.0.1:5513\n"
                          "rlogin-peer local=127.0.0.1\n"
                          "rlogin-peer = far=192.0.2.9,secret=hunter2,minutes=20\n"
                          "rlogin-seconds 5\n");
  kernel::Settings s;
  std::string error;
  ASSERT_TRUE(kernel::read_config_file(dir + "/bbs.cfg", s, error)) << error;
  // The same Settings object is used, so this peer is added behind the two from the file, which
  // makes three.
  ASSERT_TRUE(kernel::apply_setting("rlogin-peer", "third=::1", s, error)) << error;
  EXPECT_EQ(s.rlogin, "127.0.0.1:5513");
  EXPECT_EQ(s.rlogin_seconds, 5);
  ASSERT_EQ(s.rlogin_peers.size(), 3u);
  // The settings keep the real secret, since calls are matched against it; only the messages leave
  // it out.
  EXPECT_EQ(s.rlogin_peers[1].secret, "hunter2");
  EXPECT_EQ(s.rlogin_peers[1].minutes, 20);

  // 99 bits are too many for an IPv4 address. The message must name the file and line without
  // quoting the secret on that line.
  kernel_test::write_file(dir + "/bad.cfg", "rlogin-peer far=192.0.2.9/99,secret=hunter2\n");
  EXPECT_FALSE(kernel::read_config_file(dir + "/bad.cfg", s, error));
  EXPECT_NE(error.find("bad.cfg:1"), std::string::npos) << error;
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  // Zero lies below the range, which starts at 1 second, and a port without an address is no
  // listening address.
  EXPECT_FALSE(kernel::apply_setting("rlogin-seconds", "0", s, error));
  EXPECT_FALSE(kernel::apply_setting("rlogin", "5513", s, error));
  // The help text must show the full form of a peer entry.
  EXPECT_NE(std::string(kernel::usage_text()).find("--rlogin-peer TAG=ADDR[/BITS][,secret=S][,minutes=N]"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(RloginPeers, SecretsAreBlankedInTheArguments) {
  // The strings own the bytes and argv points into them, as main's arguments would. The blanking
  // happens in place, so the strings keep their length.
  std::string args[] = {"bbskernel",
                        "--rlogin-peer",
                        "a=127.0.0.1,secret=hunter2,minutes=5",
                        "--rlogin-peer=secret=10.0.0.1,secret=swordfish",
                        "--users",
                        "secret=x.db"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  kernel::hide_rlogin_secrets(static_cast<int>(argv.size()), argv.data());
  // The seven letters of hunter2 become seven NULs: 19 characters up to the secret, 7 NULs and 10
  // for ",minutes=5" make the 36. The length is given because a plain literal would end at the
  // first NUL.
  EXPECT_EQ(args[2], std::string("a=127.0.0.1,secret=\0\0\0\0\0\0\0,minutes=5", 36));
  // The tag "secret" is a tag, and the setting after the last peer is left alone.
  EXPECT_EQ(args[3], std::string("--rlogin-peer=secret=10.0.0.1,secret=\0\0\0\0\0\0\0\0\0", 46));
  // This value belongs to --users. It only looks like a secret and must survive.
  EXPECT_EQ(args[5], "secret=x.db");
}

// Equality covers length and content. Two empty secrets are equal, and a secret that is only the
// start of the other is not.
TEST(RloginPeers, SecretComparison) {
  EXPECT_TRUE(kernel::secret_equals("hunter2", "hunter2"));
  EXPECT_FALSE(kernel::secret_equals("hunter2", "hunter3"));
  EXPECT_FALSE(kernel::secret_equals("hunter2", "hunter"));
  EXPECT_FALSE(kernel::secret_equals("", "x"));
  EXPECT_TRUE(kernel::secret_equals("", ""));
  // The first string has three bytes with a NUL in the middle. A comparison that stopped at the
  // NUL would call it equal to "a".
  EXPECT_FALSE(kernel::secret_equals(std::string("a\0b", 3), "a"));
}

}  // namespace
