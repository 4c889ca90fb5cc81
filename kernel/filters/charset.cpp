#include "kernel/filters/charset.h"

#include <algorithm>
#include <cctype>

namespace kernel {
namespace {

// The glyph of every CP437 byte. The controls a terminal acts on keep their
// own value: they are sent as they are.
constexpr char32_t CP437[256] = {
    // 0x00: NUL, the glyphs, BEL BS TAB LF, the male sign, FF CR, the glyphs
    0x0000,
    0x263A,
    0x263B,
    0x2665,
    0x2666,
    0x2663,
    0x2660,
    0x0007,
    0x0008,
    0x0009,
    0x000A,
    0x2642,
    0x000C,
    0x000D,
    0x266B,
    0x263C,
    // 0x10: the glyphs, ESC at 0x1B
    0x25BA,
    0x25C4,
    0x2195,
    0x203C,
    0x00B6,
    0x00A7,
    0x25AC,
    0x21A8,
    0x2191,
    0x2193,
    0x2192,
    0x001B,
    0x221F,
    0x2194,
    0x25B2,
    0x25BC,
    // 0x20 to 0x7E: ASCII
    0x20,
    0x21,
    0x22,
    0x23,
    0x24,
    0x25,
    0x26,
    0x27,
    0x28,
    0x29,
    0x2A,
    0x2B,
    0x2C,
    0x2D,
    0x2E,
    0x2F,
    0x30,
    0x31,
    0x32,
    0x33,
    0x34,
    0x35,
    0x36,
    0x37,
    0x38,
    0x39,
    0x3A,
    0x3B,
    0x3C,
    0x3D,
    0x3E,
    0x3F,
    0x40,
    0x41,
    0x42,
    0x43,
    0x44,
    0x45,
    0x46,
    0x47,
    0x48,
    0x49,
    0x4A,
    0x4B,
    0x4C,
    0x4D,
    0x4E,
    0x4F,
    0x50,
    0x51,
    0x52,
    0x53,
    0x54,
    0x55,
    0x56,
    0x57,
    0x58,
    0x59,
    0x5A,
    0x5B,
    0x5C,
    0x5D,
    0x5E,
    0x5F,
    0x60,
    0x61,
    0x62,
    0x63,
    0x64,
    0x65,
    0x66,
    0x67,
    0x68,
    0x69,
    0x6A,
    0x6B,
    0x6C,
    0x6D,
    0x6E,
    0x6F,
    0x70,
    0x71,
    0x72,
    0x73,
    0x74,
    0x75,
    0x76,
    0x77,
    0x78,
    0x79,
    0x7A,
    0x7B,
    0x7C,
    0x7D,
    0x7E,
    // 0x7F: the house
    0x2302,
    // 0x80: accented letters and currency
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    // 0xB0: shades and box lines
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    // 0xE0: Greek letters and mathematics; 0xFE the square, 0xFF no-break space
    0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

// Characters a UTF-8 keyboard may give for a CP437 glyph that has a twin
// in Unicode (the Greek beta for the sharp s, the Greek mu for the micro
// sign, the ohm sign for omega, the element sign for epsilon).
struct Pair {
  char32_t code;
  uint8_t byte;
};
constexpr Pair ALIASES[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}, {0x2208, 0xEE}};

constexpr size_t count_glyphs() {
  size_t n = 0;
  for (char32_t c : CP437)
    if (c >= 0x80) ++n;
  return n + std::size(ALIASES);
}

// Every non-ASCII character CP437 draws, sorted for a binary search.
constexpr std::array<Pair, count_glyphs()> make_reverse() {
  std::array<Pair, count_glyphs()> r{};
  size_t n = 0;
  for (int b = 0; b < 256; ++b)
    if (CP437[b] >= 0x80) r[n++] = {CP437[b], static_cast<uint8_t>(b)};
  for (const Pair& p : ALIASES) r[n++] = p;
  std::sort(r.begin(), r.end(), [](const Pair& a, const Pair& b) { return a.code < b.code; });
  return r;
}
constexpr auto REVERSE = make_reverse();

constexpr std::array<Utf8Form, 256> make_forms() {
  std::array<Utf8Form, 256> f{};
  for (int b = 0; b < 256; ++b) {
    char32_t c = CP437[b];
    if (c < 0x80) {
      f[b] = {1, {static_cast<char>(c), 0, 0}};
    } else if (c < 0x800) {
      f[b] = {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
    } else {
      f[b] = {3,
              {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))}};
    }
  }
  return f;
}

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1A;
constexpr uint8_t UNKNOWN = '?';

// Where the encoder is in an escape sequence.
enum : uint8_t {
  TEXT,
  AFTER_ESC,
  CSI_START,  // ESC [
  CSI_2,      // ESC [ 2
  CSI,        // ESC [ and more
};
// PC terminals home the cursor when they clear the screen (ESC [ 2 J); the
// terminals that draw UTF-8 do not, so they are told to.
constexpr std::string_view HOME = "\x1B[H";

// Terminal types of the BBS terminals that draw CP437 themselves.
constexpr std::string_view CP437_TERMINALS[] = {"syncterm", "netrunner", "ansi-bbs", "ansi",
                                                "pcansi",   "pc-ansi",   "scoansi",  "cp437"};

}  // namespace

const std::array<Utf8Form, 256> utf8_forms = make_forms();

const char* charset_name(Charset c) { return c == Charset::utf8 ? "UTF-8" : "CP437"; }

char32_t cp437_code_point(uint8_t b) { return CP437[b]; }

int cp437_byte_of(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  auto it =
      std::lower_bound(REVERSE.begin(), REVERSE.end(), c, [](const Pair& p, char32_t code) { return p.code < code; });
  return it != REVERSE.end() && it->code == c ? it->byte : -1;
}

void encode_utf8(Utf8Encoder& e, const uint8_t* in, size_t n, std::string& out) {
  size_t start = out.size();
  out.resize(start + 3 * n + HOME.size());
  char* p = out.data() + start;
  uint8_t state = e.state;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (state != TEXT && b < 0x80) {
      *p++ = static_cast<char>(b);
      if (b == ESC) {
        state = AFTER_ESC;
      } else if (state == AFTER_ESC) {
        state = b == '[' ? CSI_START : TEXT;
      } else if (b >= 0x40 && b <= 0x7E) {  // the final byte
        if (state == CSI_2 && b == 'J' && e.home_after_clear) p = std::copy(HOME.begin(), HOME.end(), p);
        state = TEXT;
      } else if (b == CAN || b == SUB) {
        state = TEXT;
      } else {
        state = state == CSI_START && b == '2' ? CSI_2 : CSI;
      }
      continue;
    }
    state = b == ESC ? AFTER_ESC : TEXT;
    const Utf8Form& f = utf8_forms[b];
    p[0] = f.bytes[0];
    p[1] = f.bytes[1];
    p[2] = f.bytes[2];
    p += f.size;
  }
  e.state = state;
  out.resize(static_cast<size_t>(p - out.data()));
}

size_t decode_utf8(Utf8Decoder& d, const uint8_t* in, size_t n, uint8_t* out) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (d.need > 0) {
      if ((b & 0xC0) == 0x80) {
        d.code = (d.code << 6) | (b & 0x3F);
        if (--d.need == 0) {
          bool valid = d.code >= d.least && d.code <= 0x10FFFF && (d.code < 0xD800 || d.code > 0xDFFF);
          int c = valid ? cp437_byte_of(d.code) : -1;
          out[k++] = c < 0 ? UNKNOWN : static_cast<uint8_t>(c);
        }
        continue;
      }
      // The sequence broke off: it stands for one unknown character, and
      // this byte begins what follows.
      d.need = 0;
      out[k++] = UNKNOWN;
    }
    if (b < 0x80) {
      out[k++] = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      d = {static_cast<char32_t>(b & 0x1F), 0x80, 1};
    } else if (b >= 0xE0 && b <= 0xEF) {
      d = {static_cast<char32_t>(b & 0x0F), 0x800, 2};
    } else if (b >= 0xF0 && b <= 0xF4) {
      d = {static_cast<char32_t>(b & 0x07), 0x10000, 3};
    } else {
      out[k++] = UNKNOWN;  // a stray continuation byte or one never used
    }
  }
  return k;
}

bool cp437_terminal_type(std::string_view type) {
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(std::begin(CP437_TERMINALS), std::end(CP437_TERMINALS), lower) != std::end(CP437_TERMINALS);
}

}  // namespace kernel
