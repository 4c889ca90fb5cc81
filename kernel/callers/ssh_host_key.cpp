/*
 * Loads the SSH host key from its file, or makes one when the file does not exist.
 * ssh_load_host_key chooses between the two: make_key generates and exports a key, and
 * write_key_file puts it on disk before it is used. The key returned is the caller's to free or
 * hand on, and each failure gives null with a text in error.
 */
#include "kernel/callers/ssh_host_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"

namespace kernel {
namespace {

// "data/users" gives "data", "/users" gives "/", and a bare "users" gives ".".
std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Written to a file of its own beside the key's and renamed over it, so a
// crash half-way leaves no half key for the next start to choke on.
bool write_key_file(const std::string& path, const std::string& text, std::string& error) {
  std::string temporary = path + ".new";
  // A leftover from a broken-off start would make O_EXCL fail. O_EXCL in turn makes sure the file
  // is a new one, created with mode 0600.
  unlink(temporary.c_str());
  platform::Fd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    error = "cannot write the SSH host key " + temporary + ": " + std::strerror(errno);
    return false;
  }
  size_t at = 0;
  // write may take less than asked, so it goes on from where it stopped; a signal just repeats the
  // call.
  while (at < text.size()) {
    ssize_t n = write(fd.get(), text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write the SSH host key " + temporary + ": " + std::strerror(errno);
      unlink(temporary.c_str());
      return false;
    }
    at += static_cast<size_t>(n);
  }
  // The contents are synced before the rename; the other way round, a crash could leave the final
  // name on a file whose bytes never reached the disk.
  if (fsync(fd.get()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot put the SSH host key in " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself last through a crash. The key is already in
  // place, so a failure here is not reported.
  platform::Fd dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  return true;
}

ssh_key make_key(const std::string& path, std::string& error) {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK || !key) {
    error = "cannot make an SSH host key";
    return nullptr;
  }
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK || !text) {
    error = "cannot write out the SSH host key";
    ssh_key_free(key);
    return nullptr;
  }
  std::string contents = text;
  sodium_memzero(text, std::strlen(text));
  ssh_string_free_char(text);
  if (contents.empty() || contents.back() != '\n') contents += '\n';
  bool ok = write_key_file(path, contents, error);
  sodium_memzero(contents.data(), contents.size());
  // A key that could not be stored is not used either, since the next start would make another and
  // clients would see the host key change.
  if (!ok) {
    ssh_key_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

std::string ssh_default_host_key_path(const std::string& users_file) {
  std::string dir = directory_of(users_file);
  return (users_file.find('/') == std::string::npos ? "" : dir + "/") + "ssh_host_ed25519_key";
}

ssh_key ssh_load_host_key(const std::string& path, bool& made, std::string& fingerprint, std::string& error) {
  made = false;
  ssh_key key = nullptr;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // A new key is made for a missing file alone. Any other error, such as a directory that may
    // not be searched, stops here, so that a key that may exist is not replaced.
    if (errno != ENOENT) {
      error = "SSH host key " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    key = make_key(path, error);
    if (!key) return nullptr;
    made = true;
  } else {
    // Only the kernel's own user may read it, also when it was put there by hand.
    if ((st.st_mode & 077) != 0) chmod(path.c_str(), 0600);
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK || !key) {
      error = "SSH host key " + path + ": not a private key the kernel can read (move it away to have a new one made)";
      return nullptr;
    }
  }
  unsigned char* hash = nullptr;
  size_t hash_size = 0;
  // Failing to get a fingerprint does not fail the load; the caller's string is then left as it
  // was.
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_size) == 0) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_size);
    if (text) fingerprint = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
  }
  return key;
}

}  // namespace kernel
