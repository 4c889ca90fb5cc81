// Small text helpers for the host's fixed fields and typed answers.
#include "host/data/fields.h"

#include <cstring>

namespace host {

// Bounds reads and writes of fixed-width fields by an explicit size, and does case folding,
// comparison and decimal parsing with plain ASCII tests that ignore the locale.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void set_text(char* field, size_t size, const char* value, size_t limit) {
  // With a size of zero, size - 1 would wrap to the largest size_t and the clamp below would let
  // the limit through unchanged.
  if (size == 0) return;
  if (limit > size - 1) limit = size - 1;
  size_t n = strnlen(value, limit);
  std::memcpy(field, value, n);
  field[n] = 0;
}

uint8_t fold_upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

char fold_upper(char c) { return static_cast<char>(fold_upper(static_cast<uint8_t>(c))); }

bool same_ignoring_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = fold_upper(*a), y = fold_upper(*b);
    if (x != y) return false;
    // x equals y here, so both texts end together.
    if (x == '\0') return true;
  }
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold_upper(a[i]) != fold_upper(b[i])) return false;
  return true;
}

uint32_t decimal_value(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  uint32_t value = 0;  // wraps modulo 2^32, like the fixed-width conversion
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  // Negation wraps modulo 2^32 as well: "-1" gives 4294967295, whose low 16 bits are -1 in an
  // int16_t.
  return negative ? 0u - value : value;
}

}  // namespace host
