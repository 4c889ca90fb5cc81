// Little-endian fields of the fixed records written to files and tables.
// A record is a struct of byte arrays only, so it has no padding and can be
// written raw; the 16- and 32-bit numbers inside it are read and written
// through these wrappers, never through a host-endian cast.
#pragma once
#include <cstdint>

namespace records {

// 16-bit little-endian signed integer stored in two bytes.
struct le16 {
  uint8_t b[2];
  int16_t get() const { return static_cast<int16_t>(b[0] | (b[1] << 8)); }
  uint16_t get_unsigned() const { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
  void set(int v) {
    b[0] = static_cast<uint8_t>(v & 0xFF);
    b[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  operator int16_t() const { return get(); }
  le16& operator=(int v) {
    set(v);
    return *this;
  }
};

// 32-bit little-endian integer stored in four bytes.
struct le32 {
  uint8_t b[4];
  uint32_t get_unsigned() const {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t get() const { return static_cast<int32_t>(get_unsigned()); }
  void set(uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
  }
};

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);

// Plain helpers for byte buffers.
inline uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t get_i16(const uint8_t* p) { return static_cast<int16_t>(get_u16(p)); }
inline uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

}  // namespace records
