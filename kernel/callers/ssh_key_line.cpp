/*
 * Reads and checks public key lines, and works out key fingerprints. parse_ssh_key_line cuts the
 * line into type, base64 and comment, decodes the base64, has split_strings part the bytes and
 * key_fits check them against the type, then encodes them again. The parts are views into the
 * decoded bytes, so that vector must stay alive and unchanged while they are in use.
 */
#include "kernel/callers/ssh_key_line.h"

#include <sodium.h>

#include <cstdint>
#include <vector>

namespace kernel {
namespace {

constexpr size_t MAX_LINE = 16384;  // an RSA key of 16384 bits is under 3 KiB of base64
constexpr size_t MAX_COMMENT = 80;
constexpr size_t MIN_RSA_BITS = 1024;

struct EcdsaType {
  const char* type;
  const char* curve;
  size_t point;  // an uncompressed point: 04, then x and y
};
// The point sizes are 1 + 2 * 32 = 65, 1 + 2 * 48 = 97 and 1 + 2 * 66 = 133, as 521 bits need 66
// bytes. A type added here is taken by ssh_key_type_taken and key_fits alike.
constexpr EcdsaType ECDSA[] = {
    {"ecdsa-sha2-nistp256", "nistp256", 65},
    {"ecdsa-sha2-nistp384", "nistp384", 97},
    {"ecdsa-sha2-nistp521", "nistp521", 133},
};

// The key's bytes are a row of strings, each a 32-bit big-endian length
// and its bytes.
bool split_strings(const std::vector<uint8_t>& bytes, std::vector<std::string_view>& parts) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return false;
    uint32_t n = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
                 uint32_t{bytes[at + 3]};
    at += 4;
    // Compared with what is left rather than by adding n to at, so a huge length cannot overflow.
    // It also keeps at within the size, which the subtraction above relies on.
    if (n > bytes.size() - at) return false;
    parts.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), n);
    at += n;
  }
  return true;
}

// The bits of a positive mpint (its leading zero bytes left out).
size_t mpint_bits(std::string_view m) {
  size_t i = 0;
  while (i < m.size() && m[i] == 0) ++i;
  if (i == m.size()) return 0;
  // Full bytes below the top one count 8 each, then the top byte's own bits are added. A zero
  // byte, 0x80 and 127 more bytes give 127 * 8 + 8 = 1024.
  size_t bits = (m.size() - i - 1) * 8;
  for (unsigned char top = static_cast<unsigned char>(m[i]); top; top >>= 1) ++bits;
  return bits;
}

bool key_fits(std::string_view type, const std::vector<std::string_view>& parts, std::string& why) {
  if (parts.empty() || parts[0] != type) {
    why = "the key inside is not of the type in front of it";
    return false;
  }
  if (type == "ssh-ed25519") {
    if (parts.size() != 2 || parts[1].size() != 32) {
      why = "the Ed25519 key is not whole";
      return false;
    }
    return true;
  }
  if (type == "ssh-rsa") {
    // A set top bit would make the mpint negative, so a modulus that fills its first byte carries
    // a zero byte in front. The empty checks come before each look at byte 0.
    if (parts.size() != 3 || parts[1].empty() || (parts[1][0] & 0x80) || parts[2].empty() || (parts[2][0] & 0x80)) {
      why = "the RSA key is not whole";
      return false;
    }
    if (mpint_bits(parts[2]) < MIN_RSA_BITS) {
      why = "the RSA key is shorter than 1024 bits";
      return false;
    }
    return true;
  }
  for (const EcdsaType& e : ECDSA) {
    if (type != e.type) continue;
    if (parts.size() != 3 || parts[1] != e.curve || parts[2].size() != e.point || parts[2][0] != 4) {
      why = "the ECDSA key is not whole";
      return false;
    }
    return true;
  }
  why = "the key type is not one the BBS takes";
  return false;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string ssh_key_fingerprint(const std::string& blob) {
  // Base64 decodes to fewer bytes than it has characters, so the text's own length is room enough.
  std::vector<uint8_t> bytes(blob.size());
  size_t n = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), blob.data(), blob.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return "SHA256:?";
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, bytes.data(), n);
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return std::string("SHA256:") + text;
}

bool ssh_key_type_taken(std::string_view type) {
  if (type == "ssh-ed25519" || type == "ssh-rsa") return true;
  for (const EcdsaType& e : ECDSA)
    if (type == e.type) return true;
  return false;
}

bool parse_ssh_key_line(std::string_view line, SshKeyLine& out, std::string& why) {
  // Cleared first and filled after the last check, so a refused line leaves out empty.
  out = SshKeyLine{};
  if (line.size() > MAX_LINE) {
    why = "the line is too long for a public key";
    return false;
  }
  while (!line.empty() && (blank(line.back()) || line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t at = 0;
  while (at < line.size() && blank(line[at])) ++at;
  size_t type_end = at;
  while (type_end < line.size() && !blank(line[type_end])) ++type_end;
  std::string_view type = line.substr(at, type_end - at);
  if (type.empty()) {
    why = "the line is empty";
    return false;
  }
  if (!ssh_key_type_taken(type)) {
    why = "it does not start with a key type the BBS takes (ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256/384/521)";
    return false;
  }
  at = type_end;
  while (at < line.size() && blank(line[at])) ++at;
  size_t key_end = at;
  while (key_end < line.size() && !blank(line[key_end])) ++key_end;
  std::string_view text = line.substr(at, key_end - at);
  if (text.empty()) {
    why = "the key itself is missing after the type";
    return false;
  }
  std::vector<uint8_t> bytes(text.size());
  size_t n = 0;
  const char* text_end = nullptr;
  // With text_end given, the decoder stops at a foreign character without an error, so the end
  // must be compared too, or junk behind the key would pass.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &n, &text_end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      text_end != text.data() + text.size()) {
    why = "the key is not valid base64";
    return false;
  }
  // Cut to the decoded size before splitting: an Ed25519 key's 68 characters give 51 bytes, and
  // the 17 spare zero bytes would be read as empty strings and fail the count of parts.
  bytes.resize(n);
  std::vector<std::string_view> parts;
  if (!split_strings(bytes, parts)) {
    why = "the key's bytes are cut short";
    return false;
  }
  if (!key_fits(type, parts, why)) return false;
  at = key_end;
  while (at < line.size() && blank(line[at])) ++at;
  // The limit counts kept characters; control and non-ASCII bytes are skipped without using it up.
  for (; at < line.size() && out.comment.size() < MAX_COMMENT; ++at) {
    unsigned char c = static_cast<unsigned char>(line[at]);
    if (c >= 0x20 && c < 0x7F) out.comment += static_cast<char>(c);
  }
  out.type = std::string(type);
  // The encoded length includes the closing zero, so 51 bytes ask for 69, and the text is then cut
  // back to 68.
  std::string blob(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(blob.data(), blob.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  blob.resize(blob.find('\0'));
  out.blob = std::move(blob);
  return true;
}

}  // namespace kernel
