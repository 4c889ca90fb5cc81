// The user-information block end to end: the link builds it from any User
// and Line table records (the first 620 and the next 100 bytes of the
// input, zero-filled when short), the host receives it after 0xA7 over the
// fake port and fills its Caller record. The host must read back exactly
// what the record says, cut to its own field sizes, with a CR (which would
// end a line of the block) or a backspace (which the host's line input
// takes as a rub-out) inside a text arriving as a blank.
#include <string>

#include "bbs/line_record.h"
#include "bbs/user_record.h"
#include "fuzz/harness.h"
#include "link/user_block.h"

namespace {

template <size_t N>
std::string text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A BBS text as the link sends it.
template <size_t N>
std::string sent(const char (&field)[N]) {
  std::string t = text(field);
  for (char& ch : t)
    if (ch == '\r' || ch == '\b') ch = ' ';
  return t;
}

// The value of the block line with this key, as the link wrote it (the
// block's first line is USERNAME:, so every other key follows a CR).
std::string block_value(const std::string& block, const std::string& key) {
  size_t at = block.find("\r" + key + ": ");
  FUZZ_CHECK(at != std::string::npos);
  at += key.size() + 3;
  return block.substr(at, block.find('\r', at) - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bbs::UserRecord user{};
  bbs::LineRecord line{};
  std::memcpy(&user, data, size < sizeof user ? size : sizeof user);
  if (size > sizeof user) {
    size_t rest = size - sizeof user;
    std::memcpy(&line, data + sizeof user, rest < sizeof line ? rest : sizeof line);
  }
  const platform::LocalTime today{2026, 1, 15, 10, 40, 0};
  const std::string block = pellomir::build_user_block(user, line, today);

  fuzz::HostRun run;
  run.default_config();
  run.port.reply = "\xE6" + block;
  int result = host::receive_caller_info();
  const host::CallerRecord& c = host::caller;
  fuzz::check_caller_terminated(c);

  FUZZ_CHECK(result == 1);
  FUZZ_CHECK(text(c.username) == sent(user.name).substr(0, sizeof c.username - 1));
  FUZZ_CHECK(text(c.city) == sent(user.city).substr(0, sizeof c.city - 1));
  FUZZ_CHECK(text(c.state) == sent(user.state).substr(0, sizeof c.state - 1));
  const int minutes = line.minutes_left.get();
  FUZZ_CHECK(c.time == (minutes == 0 ? 999 : minutes));
  FUZZ_CHECK(c.level == user.level.get());
  FUZZ_CHECK(c.sex == (user.sex.get() == 1 ? 'M' : 'F'));
  FUZZ_CHECK(c.linelength == user.linelength.get());
  FUZZ_CHECK(c.screenlines == user.screenlines.get());
  FUZZ_CHECK(c.sysopstats == ((user.flags.get_unsigned() & 0x20) ? 1 : 0));
  FUZZ_CHECK(c.subopstats == ((user.flags.get_unsigned() & 0x10) ? 1 : 0));
  FUZZ_CHECK(c.graphics == static_cast<uint8_t>(line.graphics.get()));
  FUZZ_CHECK(c.usernumber == pellomir::read_user_number(user.usernumber, sizeof user.usernumber));
  FUZZ_CHECK(text(c.realname) == sent(user.realname).substr(0, sizeof c.realname - 1));
  FUZZ_CHECK(text(c.homephone) == sent(user.homephone).substr(0, sizeof c.homephone - 1));
  FUZZ_CHECK(text(c.dataphone) == sent(user.dataphone).substr(0, sizeof c.dataphone - 1));
  FUZZ_CHECK(text(c.userpassword) == sent(user.password).substr(0, sizeof c.userpassword - 1));
  FUZZ_CHECK(c.logons == user.logons.get_unsigned());
  FUZZ_CHECK(c.credits == user.credits.get());
  FUZZ_CHECK(text(c.comment) == sent(user.comment).substr(0, sizeof c.comment - 1));
  FUZZ_CHECK(text(c.door) == sent(user.door).substr(0, sizeof c.door - 1));
  FUZZ_CHECK(c.age >= 0 && c.age <= 65535 / 365);
  FUZZ_CHECK(text(c.lastlogon) == block_value(block, "LASTLOGON"));
  FUZZ_CHECK(text(c.birthdate) == block_value(block, "BIRTHDATE"));
  FUZZ_CHECK(text(c.expires) == block_value(block, "EXPIRES"));
  FUZZ_CHECK(text(c.lastlogontime) == block_value(block, "LASTLOGONTIME"));
  // The link never sends SYSOPNAME: it stays as it was.
  FUZZ_CHECK(c.sysopname[0] == '\0');
  return 0;
}
