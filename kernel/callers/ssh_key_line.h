// A public key line as a caller pastes it at the BBS menu to log in by SSH
// with that key: "TYPE BASE64 [COMMENT]", e.g. "ssh-ed25519 AAAAC3... ann@home".
// Ed25519, RSA (a modulus of at least 1024 bits) and ECDSA (NIST P-256,
// P-384, P-521) keys are taken.
// The key's bytes are read as well as its words: the type inside must be
// the type in front, the parts must be whole and nothing may follow them.
#pragma once
#include <string>
#include <string_view>

namespace kernel {

struct SshKeyLine {
  std::string type;     // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string blob;     // the key's bytes in base64, written again in its one plain form
  std::string comment;  // what followed the key, printable ASCII only; may be empty
};

// Reads the line into `out`; false with `why` (a few words: "the key type
// is not one the BBS takes") when it is no public key line.
bool parse_ssh_key_line(std::string_view line, SshKeyLine& out, std::string& why);

// The key's fingerprint as SSH clients show it: "SHA256:" and the base64
// of the SHA-256 of its bytes, with no padding.
std::string ssh_key_fingerprint(const std::string& blob);

// Whether the key type is one the BBS takes.
bool ssh_key_type_taken(std::string_view type);

}  // namespace kernel
