// The public key lines callers paste at the BBS menu, and the names they
// log in with by SSH: real keys of each type are taken (their bytes read,
// their comment kept, their base64 in its plain form), lines that are no
// key, a key of another type than the one named, or a key cut short, are
// refused with the reason.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "kernel/callers/ssh_key_line.h"
#include "kernel/callers/ssh_login_name.h"

namespace {

// Checks the reading of pasted key lines, the fingerprint and the mapping of SSH login names, from
// tables of input and wanted result. The constants are the base64 of whole key blobs, without type
// or comment. Good lines are put together from them; most broken keys come from decoding a blob
// with bytes_of, cutting or extending it, or building one anew with part, and encoding the result
// with b64. Such a key is still sound base64, so its refusal has to come from the fields inside
// the key.
const std::string ED25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIJPRRyaIbLoS9soLLxVvMZCuUWHLfczCohOKD936WcLi";
const std::string RSA =
    "AAAAB3NzaC1yc2EAAAADAQABAAABAQDCubfN6Ax1AFJN3Qm7LIlMI3lrrFdEN8flD1fr7Fr3120m1GnkII65j4JPLU4DPYrNufatjqwfBuQy+umI"
    "ZdvF0os8Soz/vQZRnWj+exVo1eWJa2LkYW4KMqaKYQKyMaqgzJ7CiToUq3/gpq3O0Exwpy3lATl9A8cVjvFQavu9FJ6kUSP039AybmyvPXSN6rVT"
    "rjV748wDijHPNXYXcLByuuyT1QVnSfLUZOPfUCwKPajpb4URH4z6obOgKpK1wD0AHtW0lr4AseJPwyiGba8wPRM71YKS1ZGKYJvCMn4fc28cbLNb"
    "yy6zE10++MeZS7vIKWbxPYKyagYjPij6eimV";
const std::string P256 =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBFkES+EC/LgNLoHAAROBLRaHgLOYGA+wKNcAqUASmUP2QwHJ7pmeFbGKNjDD"
    "RXoNzW9aBqG1VN7n9AjDNSGvtec=";
const std::string P384 =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBNiLR2DCRmF2edS2grbqiUluEyUaLWHdIfcXquvWroWHvzX8sk3Fj056KDIZ"
    "vN3wT2olCVqqup3woymvdb51afhh6mBmAtRT6007cN03/OkYf0xIiTUd9wAs+NJBj6mKKQ==";
const std::string P521 =
    "AAAAE2VjZHNhLXNoYTItbmlzdHA1MjEAAAAIbmlzdHA1MjEAAACFBAA2wnNVby88/50vhrKPZCD9kVVUT9q/RYEQZ+IXW3eyOvXahqjFGfOusKd7"
    "cri25NskdPq8hF1De4oMuokdvfk8VAHAJ3ahSn8cjd/L3TaVlypASW53CczMrENTWvYUXvn7hBZM3v+iLNZeRzmmkHQIGxwzsU6em0BL8y8bCLgG"
    "5i7zZg==";

// sodium_base64_ENCODED_LEN counts the closing NUL that sodium_bin2base64 writes, so the string is
// cut at the first NUL: the 51 bytes of the Ed25519 key need 69 places and give 68 characters.
std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// Four characters of base64 hold at most three bytes, so a buffer as long as the text is enough,
// and n trims it to what was decoded. The return value is not looked at: pass only valid base64,
// as the constants are.
std::string bytes_of(const std::string& base64) {
  std::string out(base64.size(), '\0');
  size_t n = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(), nullptr, &n,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(n);
  return out;
}

// One length-prefixed string of a key's bytes.
std::string part(const std::string& s) {
  std::string out;
  // The length goes in front as four bytes, highest first: "ssh-ed25519" has 11 characters and
  // gets 00 00 00 0B.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((s.size() >> shift) & 0xFF);
  return out + s;
}

TEST(SshKeyLine, RealKeysOfEachTypeAreTaken) {
  struct Case {
    std::string line, type, blob, comment;
  } cases[] = {
      {"ssh-ed25519 " + ED25519 + " ann@home", "ssh-ed25519", ED25519, "ann@home"},
      {"ssh-rsa " + RSA + " bob", "ssh-rsa", RSA, "bob"},
      {"ecdsa-sha2-nistp256 " + P256, "ecdsa-sha2-nistp256", P256, ""},
      {"ecdsa-sha2-nistp384 " + P384 + " x", "ecdsa-sha2-nistp384", P384, "x"},
      {"ecdsa-sha2-nistp521 " + P521 + " y", "ecdsa-sha2-nistp521", P521, "y"},
      // As a terminal pastes it: blanks and tabs around, a line end, a
      // comment of several words, control characters left out of it.
      {"  ssh-ed25519\t" + ED25519 + "   Ann at\x07 home  \r\n", "ssh-ed25519", ED25519, "Ann at home"},
  };
  for (const Case& c : cases) {
    kernel::SshKeyLine k;
    std::string why;
    // ASSERT ends the test at the first line refused, as there is then no key to compare, and the
    // message gives the parser's reason.
    ASSERT_TRUE(kernel::parse_ssh_key_line(c.line, k, why)) << c.line << ": " << why;
    EXPECT_EQ(k.type, c.type);
    // The blob comes back as the base64 text, not as decoded bytes; ssh_key_fingerprint is given
    // the same form below.
    EXPECT_EQ(k.blob, c.blob);
    EXPECT_EQ(k.comment, c.comment);
  }
}

TEST(SshKeyLine, LinesThatAreNoKeyAreRefusedWithTheReason) {
  std::string ed = bytes_of(ED25519);
  std::string rsa = bytes_of(RSA);
  // An RSA blob is type, exponent, modulus. This modulus has 96 bytes and its top bit is clear, so
  // it counts 767 bits: the blob is whole in form and only its size is wrong.
  std::string short_rsa = part("ssh-rsa") + part(std::string("\x01\x00\x01", 3)) + part("\x7F" + std::string(95, 'x'));
  struct Case {
    std::string line, why;
  } cases[] = {
      {"", "the line is empty"},
      {"   \r\n", "the line is empty"},
      {"ssh-dss AAAAB3NzaC1kc3MAAACBAJqG", "does not start with a key type"},
      {"from=\"10.0.0.1\" ssh-ed25519 " + ED25519, "does not start with a key type"},
      {"ssh-ed25519", "the key itself is missing"},
      {"ssh-ed25519 AAAAnot-base64 x", "not valid base64"},
      {"ssh-ed25519 " + ED25519.substr(0, 41), "not valid base64"},  // cut inside its base64
      {"ssh-ed25519 " + ED25519.substr(0, 40), "cut short"},         // cut between its base64 groups
      {"ssh-rsa " + ED25519, "not of the type in front of it"},
      {"ssh-ed25519 " + b64(ed.substr(0, ed.size() - 1)), "cut short"},
      {"ssh-ed25519 " + b64(ed + part("more")), "the Ed25519 key is not whole"},
      {"ssh-ed25519 " + b64(part("ssh-ed25519") + part(std::string(31, 'k'))), "the Ed25519 key is not whole"},
      {"ssh-rsa " + b64(short_rsa), "shorter than 1024 bits"},
      {"ssh-rsa " + b64(rsa.substr(0, rsa.size() - 7)), "cut short"},
      {"ecdsa-sha2-nistp384 " + b64(bytes_of(P256)), "not of the type in front of it"},
      {"ecdsa-sha2-nistp256 " + b64(part("ecdsa-sha2-nistp256") + part("nistp384") + part(std::string(65, '\x04'))),
       "the ECDSA key is not whole"},
      {"ssh-ed25519 " + std::string(20000, 'A'), "too long"},
  };
  for (const Case& c : cases) {
    kernel::SshKeyLine k;
    std::string why;
    // The reason is matched as a part of the parser's text, so the words around it may change but
    // these may not. Several cases differ by a hair: 41 characters cannot be base64, while 40
    // decode to 30 bytes that end inside the 32-byte key.
    EXPECT_FALSE(kernel::parse_ssh_key_line(c.line, k, why)) << c.line;
    // Only the start of the line is shown, or the case with 20000 characters would flood the
    // report.
    EXPECT_NE(why.find(c.why), std::string::npos) << c.line.substr(0, 80) << ": " << why;
  }
}

// The part after "SHA256:" is the 32-byte digest in base64 without its closing "=", which makes 43
// characters.
TEST(SshKeyLine, FingerprintIsTheOneClientsShow) {
  // As ssh-keygen -l prints it for the Ed25519 and RSA keys above.
  EXPECT_EQ(kernel::ssh_key_fingerprint(ED25519), "SHA256:5Be35TNZm6jj0wBaLoBdgJXyR4csiDByOgbjXOVpg/4");
  EXPECT_EQ(kernel::ssh_key_fingerprint(RSA), "SHA256:rqcAZE4LFBEREpv5EbOIwrJGaXuJoRQXCJ5HBr2p0sM");
}

TEST(SshLoginName, MapsToTheBbsName) {
  struct Case {
    std::string login;
    bool underscore_is_blank;
    std::string name;
  } cases[] = {
      {"Ann Caller", true, "Ann Caller"},
      {"Ann_Caller", true, "Ann Caller"},
      {"Ann_Caller", false, "Ann_Caller"},
      {"_Ann_", true, "Ann"},
      {"  ann  ", true, "ann"},
      {"___", true, ""},
      {"", true, ""},
      {"Ann\tCaller", true, ""},
      {"Ann\xC3\xA9", true, ""},
      {std::string(31, 'a'), true, std::string(31, 'a')},
      {std::string(32, 'a'), true, ""},
  };
  // An empty name means the login is refused. Underscores turn into blanks before the ends are
  // trimmed, so "_Ann_" gives "Ann" and "___" gives nothing. A login over the limit of 31, or with
  // a tab or a byte outside ASCII, is refused whole, not shortened or cleaned up.
  for (const Case& c : cases) EXPECT_EQ(kernel::ssh_bbs_name(c.login, 31, c.underscore_is_blank), c.name) << c.login;
  for (const char* yes : {"new", "NEW", "New"}) EXPECT_TRUE(kernel::ssh_new_user_login(yes)) << yes;
  // The word must match whole, in upper or lower case; a trailing blank is not trimmed here,
  // unlike in ssh_bbs_name.
  for (const char* no : {"new ", "news", "ne", "n_w", ""}) EXPECT_FALSE(kernel::ssh_new_user_login(no)) << no;
}

}  // namespace
