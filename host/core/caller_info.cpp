// The reception of the user-information block into the Caller record: the
// host asks with 0xA7, waits for 0xE6 and reads key/value lines until "END:".
#include "host/core/caller_info.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "host/data/critical.h"
#include "host/data/host_state.h"
#include "host/term/input.h"
#include "host/term/port_driver.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "records/control_bytes.h"

namespace host {

namespace {

enum class Kind { Text, Int16, Byte8, Char, UInt32, Int32, End };

struct BlockKey {
  const char* key;
  size_t compared;  // characters compared, ignoring case
  size_t position;  // where the value starts
  Kind kind;
  size_t offset;  // field in the Caller record
  size_t size;    // field size in bytes
};

#define FIELD(f) offsetof(CallerRecord, f), sizeof(CallerRecord::f)

// The keys in the order they are tried; the first that matches decides.
const BlockKey block_keys[] = {
    {"USERNAME:", 9, 10, Kind::Text, FIELD(username)},
    {"CITY:", 5, 6, Kind::Text, FIELD(city)},
    {"STATE:", 6, 7, Kind::Text, FIELD(state)},
    {"TIME:", 5, 6, Kind::Int16, FIELD(time)},
    {"LEVEL:", 6, 7, Kind::Int16, FIELD(level)},
    {"AGE:", 4, 5, Kind::Int16, FIELD(age)},
    {"SEX:", 4, 5, Kind::Char, FIELD(sex)},
    {"LASTLOGON:", 10, 11, Kind::Text, FIELD(lastlogon)},
    {"LINELENGTH:", 11, 12, Kind::Int16, FIELD(linelength)},
    {"SCREENLINES:", 12, 13, Kind::Int16, FIELD(screenlines)},
    {"SYSOPSTATS:", 11, 12, Kind::Int16, FIELD(sysopstats)},
    {"SUBOPSTATS:", 11, 12, Kind::Int16, FIELD(subopstats)},
    {"GRAPHICS:", 9, 10, Kind::Byte8, FIELD(graphics)},
    {"USERNUMBER:", 11, 12, Kind::Int16, FIELD(usernumber)},
    {"REALNAME:", 9, 10, Kind::Text, FIELD(realname)},
    {"HOMEPHONE:", 10, 11, Kind::Text, FIELD(homephone)},
    {"DATAPHONE:", 10, 11, Kind::Text, FIELD(dataphone)},
    {"USERPASSWORD:", 13, 14, Kind::Text, FIELD(userpassword)},
    {"LOGONS:", 6, 7, Kind::UInt32, FIELD(logons)},  // the colon is not compared
    {"LASTLOGONTIME:", 14, 15, Kind::Text, FIELD(lastlogontime)},
    {"CREDITS:", 8, 9, Kind::Int32, FIELD(credits)},
    {"BIRTHDATE:", 10, 11, Kind::Text, FIELD(birthdate)},
    {"EXPIRES:", 8, 9, Kind::Text, FIELD(expires)},
    {"SYSOPNAME:", 10, 11, Kind::Text, FIELD(sysopname)},
    {"COMMENT:", 8, 9, Kind::Text, FIELD(comment)},
    {"DOOR:", 5, 6, Kind::Text, FIELD(door)},
    {"END:", 5, 0, Kind::End, 0, 0},  // the fifth compared character is the end of the line
};

#undef FIELD

// Compare the first n characters of line and key ignoring case; the key's
// terminator takes part when n goes past its text, as for "END:".
bool key_matches(const char* line, const BlockKey& k) {
  for (size_t i = 0; i < k.compared; ++i) {
    uint8_t a = fold_upper(static_cast<uint8_t>(line[i]));
    uint8_t b = fold_upper(static_cast<uint8_t>(k.key[i]));
    if (a != b) return false;
    if (a == 0) return true;
  }
  return true;
}

// A control byte of a block line as the blank that stands for it: a value
// reaches the local screen, CORVANE.NAM and the drop files, where an escape
// sequence, a line feed or an end-of-file byte would do harm.
char blank_control(char c) {
  uint8_t b = static_cast<uint8_t>(c);
  return (b < 0x20 || b == 0x7F) ? ' ' : c;
}

}  // namespace

bool store_block_line(CallerRecord& record, std::string_view received) {
  // The keys hold no blank, so a control in the key part still matches no
  // key; only the values change.
  std::string clean(received);
  for (char& c : clean) c = blank_control(c);
  const char* line = clean.c_str();
  for (const BlockKey& k : block_keys) {
    if (!key_matches(line, k)) continue;
    if (k.kind == Kind::End) return true;

    size_t length = strlen(line);
    const char* value = length >= k.position ? line + k.position : "";
    unsigned char* field = reinterpret_cast<unsigned char*>(&record) + k.offset;
    switch (k.kind) {
      case Kind::Text: set_text(reinterpret_cast<char*>(field), k.size, value, k.size - 1); break;
      case Kind::Char: field[0] = static_cast<unsigned char>(value[0]); break;
      case Kind::Byte8: field[0] = static_cast<unsigned char>(decimal_value(value) & 0xFF); break;
      case Kind::Int16: {
        int16_t v = static_cast<int16_t>(decimal_value(value) & 0xFFFF);
        memcpy(field, &v, sizeof v);
        break;
      }
      case Kind::UInt32: {
        uint32_t v = decimal_value(value);
        memcpy(field, &v, sizeof v);
        break;
      }
      case Kind::Int32: {
        int32_t v = static_cast<int32_t>(decimal_value(value));
        memcpy(field, &v, sizeof v);
        break;
      }
      case Kind::End: break;
    }
    return false;
  }
  return false;
}

namespace {

// While the first request of a session runs, in_session is still clear and
// carrier_lost would report nothing: the bare line state ends the wait for
// the reply and the reading of the block there, so a link that has gone
// away does not hold the host for ever.
struct LineWatch {
  LineWatch() { watch_line = !in_session; }
  ~LineWatch() { watch_line = false; }
};

constexpr size_t BLOCK_LINE_MAX = 81;

// One line of the block: the bytes up to a CR, which is not kept, or the
// first 81 when no CR comes sooner (the rest is the next line). Nothing is
// echoed or edited: a backspace or a zero byte is a byte of the line like
// any other, so a value can neither rub out its own key and stand for
// another nor end itself early. Ends early when the line is lost.
std::string read_block_line() {
  std::string line;
  while (line.size() < BLOCK_LINE_MAX) {
    if (!wait_key()) break;
    uint8_t b = get_key();
    if (b == '\r') break;
    line.push_back(static_cast<char>(b));
  }
  return line;
}

}  // namespace

int receive_caller_info() {
  LineWatch watch;
  // The request: 0xA7 now and again whenever the clock is more than a
  // second past the last one; after five seconds 0xE5 on the passes between.
  put_remote(CTRL_INFO_REQUEST);
  int64_t first_request = platform::clock().now();
  int64_t last_request = first_request;
  for (;;) {
    if (key_ready()) {
      if (fold_upper(get_key()) == CTRL_INFO_REPLY) break;
      continue;  // anything else, from the port or the keyboard, is dropped
    }
    if (carrier_lost()) return 0;
    int64_t now = platform::clock().now();
    if (now > last_request + 1) {
      put_remote(CTRL_INFO_REQUEST);
      last_request = now;
    } else if (now > first_request + 5) {
      put_remote(CTRL_END);
      give_up_slice();  // one 0xE5 per wait, not one per processor cycle
    } else {
      give_up_slice();
    }
  }

  // The block: key/value lines read without echo until "END:".
  echo_off = true;
  for (;;) {
    std::string line = read_block_line();
    if (carrier_lost()) {
      echo_off = false;
      return 0;
    }
    if (store_block_line(caller, line)) break;
  }
  static const char done[] = "\nTransfer of user information complete......";
  platform::screen().console_write(done, sizeof done - 1);
  echo_off = false;
  return 1;
}

}  // namespace host
