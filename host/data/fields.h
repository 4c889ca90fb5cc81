// Small text helpers the host uses on its fixed text fields and on what a
// caller or the command line types: a field's text, setting a field,
// letters folded to upper case, and the decimal conversion.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// A fixed text field up to its first zero or its full width, so a field
// without a terminator cannot run a "%s" past its end.
std::string field_text(const char* field, size_t size);
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return field_text(field, N);
}

// Copy at most `limit` characters of a text into a field of `size` bytes
// (never more than it holds with its terminator) and end it with a zero.
// The bytes after the terminator are left as they were.
void set_text(char* field, size_t size, const char* value, size_t limit);
template <size_t N>
void set_text(char (&field)[N], const char* value, size_t limit = N - 1) {
  set_text(field, N, value, limit);
}

// ASCII letters to upper case; every other byte as it is.
uint8_t fold_upper(uint8_t c);
char fold_upper(char c);

// Equal with ASCII letters folded: two zero-terminated texts, or two
// strings of the same length (every byte compared).
bool same_ignoring_case(const char* a, const char* b);
bool same_ignoring_case(const std::string& a, const std::string& b);

// The standard decimal conversion of a text: leading blanks, an optional
// sign, digits up to the first non-digit (none: 0), wrapping modulo 2^32.
// Narrower fields take its low bits.
uint32_t decimal_value(const char* text);

}  // namespace host
