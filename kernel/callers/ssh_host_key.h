// The SSH host key, the BBS's identity to its callers' clients: an Ed25519
// key made at the first start and kept in a file (mode 0600, written whole
// or not at all), read again at every later start, so that a client that
// knows the BBS keeps knowing it.
#pragma once
#include <libssh/libssh.h>

#include <string>

namespace kernel {

// The key from the file, made and written there first when there is no
// file; null with `error`. `made` says which; `fingerprint` is the key's
// SHA256 fingerprint as clients show it.
ssh_key ssh_load_host_key(const std::string& path, bool& made, std::string& fingerprint, std::string& error);

// The default file: beside the users file.
std::string ssh_default_host_key_path(const std::string& users_file);

}  // namespace kernel
