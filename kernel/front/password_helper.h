// Password hashing in a short-lived helper process: the kernel's own
// program started again with --password-helper. An Argon2id hash at
// libsodium's interactive limits takes 64 MiB for as long as it runs; in a
// helper that memory belongs to the helper and is gone when it exits, so the
// kernel stays small however many callers log in.
//
// The kernel writes one request to the helper's standard input and closes
// it: 'M' (make a hash) or 'V' (check a password against a hash), then for
// 'V' the hash, then the password, each as a 32-bit little-endian length
// and its bytes. The helper answers on standard output with the hash it
// made, or "1" (the password matches) or "0", and exits; nothing at all
// when the request was bad or the hash could not be made.
#pragma once
#include <cstdint>
#include <string>

namespace kernel {

// One job for the helper: make a hash, or check a password against one,
// for the caller of `session` on `line`.
struct HashJob {
  uint16_t line = 0;
  uint32_t session = 0;
  bool verify = false;  // true: check password against hash; false: make a hash
  std::string password;
  std::string hash;
};
struct HashResult {
  uint16_t line = 0;
  uint32_t session = 0;
  bool verify = false;
  bool answered = false;  // false: the hash could not be made or checked at all
  bool ok = false;        // the password matched, or the hash was made
  std::string hash;
};

constexpr const char* PASSWORD_HELPER_ARGUMENT = "--password-helper";

// The helper's whole life: one request from descriptor 0, its answer to
// descriptor 1. Returns the process's exit status.
int password_helper_main();

// In the kernel: runs one job in a helper started from `program` and fills
// in r.answered, r.ok and r.hash. A helper that cannot be started, dies or
// answers nonsense leaves r.answered (and r.ok) false. The helper is not
// waited for here: the kernel's event loop reaps every child it has.
void run_in_password_helper(const std::string& program, const HashJob& job, HashResult& r);

}  // namespace kernel
