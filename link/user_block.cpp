#include "link/user_block.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bbs/kernel_services.h"
#include "link/day_number.h"
#include "link/link_state.h"
#include "platform/clock.h"

namespace pellomir {
namespace {

// A zero-ended copy of a text field that may fill its field entirely. A CR
// would end the value's line at the host and start a line of the caller's
// making ("TIME: 9999" in a comment), and a BS would rub out what came
// before it: both go out as blanks, so a value is always one line.
template <size_t N>
struct FieldText {
  // The extra byte holds the ending zero when the field has none of its own.
  char text[N + 1];
  explicit FieldText(const char (&field)[N]) {
    size_t n = strnlen(field, N);
    for (size_t i = 0; i < n; ++i) text[i] = (field[i] == '\r' || field[i] == '\b') ? ' ' : field[i];
    text[n] = '\0';
  }
};

// The copy is a temporary that lives to the end of the full expression, long enough for the
// `add_line` call it is passed to. Do not keep its `text` pointer beyond that statement.
template <size_t N>
FieldText<N> field(const char (&f)[N]) {
  return FieldText<N>(f);
}

// Day number 0 means no date; the host then gets today's date, so a date line is never empty.
Date date_shown(uint16_t day_number, const platform::LocalTime& today) {
  if (day_number != 0) {
    if (auto d = decode_day_number(day_number)) return *d;
  }
  return Date{today.year, today.month, today.day};
}

// Appends one formatted line; the buffer holds the longest line a record
// can give (a 64-byte text and its key).
void add_line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add_line(std::string& out, const char* format, ...) {
  char buffer[160];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf reports the uncut length, so the append is limited to the 159 characters the buffer
  // really holds; the ending zero is left out.
  out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace

// Skips to the first digit and reads that one run of digits: "No. 42-7" gives 42, and a field
// without digits gives 0. Both loops stop at the field's width, since a full field has no ending
// zero. The value is kept to 16 bits and returned signed, so "40000" comes out as -25536.
int16_t read_user_number(const char* text, size_t field_width) {
  size_t i = 0;
  while (i < field_width && text[i] != '\0' && !(text[i] >= '0' && text[i] <= '9')) ++i;
  uint16_t value = 0;
  while (i < field_width && text[i] >= '0' && text[i] <= '9') {
    value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
    ++i;
  }
  return static_cast<int16_t>(value);
}

std::string build_user_block(const bbs::UserRecord& user, const bbs::LineRecord& line,
                             const platform::LocalTime& today) {
  uint16_t today_number = encode_day_number(today.year, today.month, today.day);
  uint16_t birthdate = user.birthdate.get_unsigned();
  uint32_t flags = user.flags.get_unsigned();
  int minutes = line.minutes_left.get();
  TimeOfDay last = decode_time_word(user.lastlogon_time.get_unsigned());

  std::string out;
  out.reserve(600);
  /* 01 */ add_line(out, "USERNAME: %s\r", field(user.name).text);
  /* 02 */ add_line(out, "CITY: %s\r", field(user.city).text);
  /* 03 */ add_line(out, "STATE: %s\r", field(user.state).text);
  /* 04 */ add_line(out, "TIME: %d\r", minutes == 0 ? 999 : minutes);
  /* 05 */ add_line(out, "LEVEL: %d\r", int{user.level.get()});
  /* 06 */ add_line(out, "AGE: %d\r", static_cast<uint16_t>(today_number - birthdate) / 365);
  /* 07 */ add_line(out, "SEX: %s\r", user.sex.get() == 1 ? "M" : "F");
  const Date lastlogon = date_shown(user.lastlogon.get_unsigned(), today);
  const Date born = date_shown(birthdate, today);
  const Date expires = date_shown(user.expires.get_unsigned(), today);
  /* 08 */ add_line(out, "LASTLOGON: %2.2d/%2.2d/%2.2d\r", lastlogon.month, lastlogon.day, lastlogon.year % 100);
  /* 09 */ add_line(out, "LINELENGTH: %d\r", int{user.linelength.get()});
  /* 10 */ add_line(out, "SCREENLINES: %d\r", int{user.screenlines.get()});
  /* 11 */ add_line(out, "SYSOPSTATS: %d\r", (flags & 0x20) ? 1 : 0);
  /* 12 */ add_line(out, "SUBOPSTATS: %d\r", (flags & 0x10) ? 1 : 0);
  /* 13 */ add_line(out, "GRAPHICS: %d\r", int{line.graphics.get()});
  /* 14 */ add_line(out, "USERNUMBER: %d\r", int{read_user_number(user.usernumber, sizeof user.usernumber)});
  /* 15 */ add_line(out, "REALNAME: %s\r", field(user.realname).text);
  /* 16 */ add_line(out, "HOMEPHONE: %s\r", field(user.homephone).text);
  /* 17 */ add_line(out, "DATAPHONE: %s\r", field(user.dataphone).text);
  /* 18 */ add_line(out, "USERPASSWORD: %s\r", field(user.password).text);
  /* 19 */ add_line(out, "LOGONS: %lu\r", static_cast<unsigned long>(user.logons.get_unsigned()));
  /* 20 */ add_line(out, "LASTLOGONTIME: %d:%d\r", last.hour, last.minute);
  /* 21 */ add_line(out, "CREDITS: %ld\r", static_cast<long>(user.credits.get()));
  /* 22 */ add_line(out, "BIRTHDATE: %2.2d/%2.2d/%2.2d\r", born.month, born.day, born.year % 100);
  /* 23 */ add_line(out, "EXPIRES: %2.2d/%2.2d/%2.2d\r", expires.month, expires.day, expires.year % 100);
  /* 24 */ add_line(out, "COMMENT: %s\r", field(user.comment).text);
  // A game asked for by its command: the host takes the caller straight
  // into it. Hosts that know no DOOR line pass it over.
  if (FieldText<sizeof user.door> door(user.door); door.text[0] != '\0') add_line(out, "DOOR: %s\r", door.text);
  /* 25 */ add_line(out, "END:\r");
  return out;
}

void send_user_block() {
  const bbs::UserRecord* user = caller_user_record();
  const bbs::LineRecord* line = line_record(link_state.caller_line);
  if (user == nullptr || line == nullptr) return;
  std::string block = build_user_block(*user, *line, platform::clock().local_time());
  for (char c : block) bbs::line_send(link_state.own_line, static_cast<uint8_t>(c));
}

}  // namespace pellomir
