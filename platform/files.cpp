// Atomic replacement, exclusive creation and private files.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_all.h"

namespace platform {
namespace {

void set_error(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + strerror(err);
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool replace_file(const std::string& path, const void* data, size_t size, std::string* error) {
  std::string temp = path + ".tmpXXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    set_error(error, temp, errno);
    return false;
  }
  // The new file keeps the old one's permissions (new files: as creat would).
  struct stat st {};
  mode_t mode;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  if (!write_all(fd, data, size) || fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    set_error(error, path, err);
    return false;
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    set_error(error, path, err);
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    set_error(error, path, err);
    return false;
  }
  // Make the rename itself durable.
  int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

CreateResult create_exclusive(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CreateResult::Exists;
    set_error(error, path, errno);
    return CreateResult::Failed;
  }
  ::close(fd);
  return CreateResult::Created;
}

bool remove_file(const std::string& path, std::string* error) {
  if (::unlink(path.c_str()) != 0) {
    set_error(error, path, errno);
    return false;
  }
  return true;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool write_private(const std::string& path, const void* data, size_t size, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    set_error(error, path, errno);
    return false;
  }
  // An older file may have been readable by others.
  if (fchmod(fd, 0600) != 0 || !write_all(fd, data, size)) {
    int err = errno;
    // No half-written file is left for a program to read as a whole one.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    ::close(fd);
    set_error(error, path, err);
    return false;
  }
  if (::close(fd) != 0) {
    set_error(error, path, errno);
    return false;
  }
  return true;
}

}  // namespace platform
