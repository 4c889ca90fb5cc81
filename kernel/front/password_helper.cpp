#include "kernel/front/password_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/base/child_signals.h"
#include "platform/fd.h"
#include "platform/write_all.h"

extern char** environ;

namespace kernel {
namespace {

constexpr size_t MAX_REQUEST = 70000;  // a password line and a stored hash fit many times over
constexpr size_t MAX_ANSWER = crypto_pwhash_STRBYTES;

void put_field(std::vector<char>& out, const std::string& field) {
  uint32_t n = static_cast<uint32_t>(field.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.insert(out.end(), field.begin(), field.end());
}

// One length-prefixed field at `at`; false when the request ends first.
bool take_field(const std::vector<char>& in, size_t& at, const char*& field, size_t& size) {
  if (in.size() - at < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  at += 4;
  if (in.size() - at < n) return false;
  field = in.data() + at;
  size = n;
  at += n;
  return true;
}

// Reads to end of file, at most `limit` bytes; false on an error or when
// there is more than that.
bool read_all(int fd, std::vector<char>& out, size_t limit) {
  char chunk[4096];
  for (;;) {
    ssize_t r = read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    if (out.size() + static_cast<size_t>(r) > limit) return false;
    out.insert(out.end(), chunk, chunk + r);
  }
}

void wipe(std::vector<char>& v) {
  if (!v.empty()) sodium_memzero(v.data(), v.size());
  v.clear();
}

// The answer to one request, or "" for a bad one.
std::string answer(const std::vector<char>& request) {
  if (request.empty()) return "";
  size_t at = 1;
  const char* hash = nullptr;
  size_t hash_size = 0;
  const char* password = nullptr;
  size_t password_size = 0;
  if (request[0] == 'V') {
    if (!take_field(request, at, hash, hash_size) || !take_field(request, at, password, password_size) ||
        at != request.size() || hash_size >= crypto_pwhash_STRBYTES)
      return "";
    char stored[crypto_pwhash_STRBYTES] = {};
    std::memcpy(stored, hash, hash_size);
    return crypto_pwhash_str_verify(stored, password, password_size) == 0 ? "1" : "0";
  }
  if (request[0] == 'M') {
    if (!take_field(request, at, password, password_size) || at != request.size()) return "";
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password, password_size, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return "";
    return out;
  }
  return "";
}

}  // namespace

int password_helper_main() {
  // Only the two pipes matter; anything else the kernel left open goes.
  close_range(3, ~0U, 0);
  if (sodium_init() < 0) return 1;
  std::vector<char> request;
  bool whole = read_all(0, request, MAX_REQUEST);
  std::string reply = whole ? answer(request) : "";
  wipe(request);
  if (reply.empty()) return 1;
  return platform::write_all(1, reply.data(), reply.size()) ? 0 : 1;
}

void run_in_password_helper(const std::string& program, const HashJob& job, HashResult& r) {
  r.answered = false;
  r.ok = false;
  r.hash.clear();
  std::vector<char> request;
  request.push_back(job.verify ? 'V' : 'M');
  if (job.verify) put_field(request, job.hash);
  put_field(request, job.password);

  int to_pipe[2] = {-1, -1};
  int from_pipe[2] = {-1, -1};
  if (pipe2(to_pipe, O_CLOEXEC) != 0) return wipe(request);
  platform::Fd to_read(to_pipe[0]), to_write(to_pipe[1]);
  if (pipe2(from_pipe, O_CLOEXEC) != 0) return wipe(request);
  platform::Fd from_read(from_pipe[0]), from_write(from_pipe[1]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_read.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, from_write.get(), 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  child_signal_defaults(attr);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(PASSWORD_HELPER_ARGUMENT), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The helper's ends are its own now: the reply ends when the helper does.
  to_read.close();
  from_write.close();

  std::vector<char> reply;
  // The kernel ignores SIGPIPE: a helper that died early gives EPIPE here.
  bool sent = spawned == 0 && platform::write_all(to_write.get(), request.data(), request.size());
  wipe(request);
  to_write.close();
  bool heard = sent && read_all(from_read.get(), reply, MAX_ANSWER);
  from_read.close();
  if (!heard || reply.empty()) return;
  std::string text(reply.begin(), reply.end());
  if (job.verify) {
    r.answered = text == "1" || text == "0";
    r.ok = text == "1";
  } else if (text.compare(0, std::strlen(crypto_pwhash_STRPREFIX), crypto_pwhash_STRPREFIX) == 0) {
    r.answered = r.ok = true;
    r.hash = text;
  }
}

}  // namespace kernel
