// The character sets of caller lines. Everything the BBS, the link, the
// hosts and the doors send is CP437; a caller whose terminal draws UTF-8
// gets each byte as the UTF-8 form of its CP437 glyph, and what such a
// caller types is turned back into CP437 bytes. The bytes a terminal acts
// on (NUL, BEL, BS, TAB, LF, FF, CR, ESC) and plain ASCII pass as they are,
// and so do ANSI escape sequences; 0x7F is sent as its glyph U+2302.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kernel {

enum class Charset : uint8_t { cp437 = 1, utf8 = 2 };

const char* charset_name(Charset c);

// The character a CP437 byte draws (the byte itself for ASCII and for the
// controls above).
char32_t cp437_code_point(uint8_t b);
// The CP437 byte that draws the character, or -1 when CP437 has none.
// ASCII characters are themselves.
int cp437_byte_of(char32_t c);

// What a UTF-8 line sends for one CP437 byte: 1 to 3 bytes.
struct Utf8Form {
  uint8_t size;
  char bytes[3];
};
extern const std::array<Utf8Form, 256> utf8_forms;

// CP437 to UTF-8, keeping its place in an escape sequence between calls:
// after ESC, or inside ESC [ ... up to its final byte, bytes below 0x80
// pass untouched. With `home_after_clear`, a clear screen (ESC [ 2 J) is
// followed by ESC [ H: a PC terminal homes its cursor there, a UTF-8
// terminal does not.
struct Utf8Encoder {
  uint8_t state = 0;
  bool home_after_clear = false;
};
// Appends the UTF-8 form of `in` to `out`.
void encode_utf8(Utf8Encoder& e, const uint8_t* in, size_t n, std::string& out);

// UTF-8 to CP437, keeping a sequence cut between two reads. A character
// CP437 lacks, and every invalid sequence, becomes "?".
struct Utf8Decoder {
  char32_t code = 0;
  char32_t least = 0;  // the smallest code point the sequence may carry
  uint8_t need = 0;    // continuation bytes still to come
};
// Writes the CP437 bytes of `in` to `out`, which has room for n + 1 bytes
// (a sequence left open by the last call may end as "?" before the first
// byte), and returns how many were written.
size_t decode_utf8(Utf8Decoder& d, const uint8_t* in, size_t n, uint8_t* out);

// Whether a telnet terminal type names a terminal that draws CP437
// (SyncTERM, NetRunner and the other ANSI-BBS terminals), case-blind.
bool cp437_terminal_type(std::string_view type);

}  // namespace kernel
