// Atomic replacement, exclusive creation and private files.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/fd.h"
#include "platform/write_all.h"

namespace platform {
namespace {

void set_error(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + strerror(err);
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// What sits at a path, for a message: a link or a directory in the way.
std::string kind_in_the_way(const std::string& path, int err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return path + ": a symbolic link is in the way";
    if (S_ISDIR(st.st_mode)) return path + ": a directory is in the way";
    if (!S_ISREG(st.st_mode)) return path + ": something other than a file is in the way";
  }
  return path + ": " + strerror(err);
}

// NAME.tmpXXXXXX: the name (any case), ".tmp" and mkostemp's six letters.
bool is_temporary_of(const std::string& entry, const std::string& name) {
  if (entry.size() != name.size() + 10) return false;
  if (!same_ignoring_case(entry.substr(0, name.size()), name)) return false;
  if (entry.compare(name.size(), 4, ".tmp") != 0) return false;
  for (size_t i = name.size() + 4; i < entry.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  }
  return true;
}

}  // namespace

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool replace_file(const std::string& path, const void* data, size_t size, std::string* error) {
  std::string temp = path + ".tmpXXXXXX";
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    set_error(error, temp, errno);
    return false;
  }
  // Held until it has its final name: a sweep for the temporaries of
  // interrupted replacements leaves this one alone (the lock goes with the
  // process).
  flock(fd.get(), LOCK_EX | LOCK_NB);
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
  fchmod(fd.get(), mode);
  if (!write_all(fd.get(), data, size) || fsync(fd.get()) != 0) {
    int err = errno;
    fd.close();
    ::unlink(temp.c_str());
    set_error(error, path, err);
    return false;
  }
  // Renamed while still held: a sweep never finds it unlocked under its
  // temporary name. The bytes are on disk already (fsync above).
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    set_error(error, path, err);
    return false;
  }
  fd.close();
  // Make the rename itself durable.
  Fd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  return true;
}

CreateResult create_exclusive(const std::string& path, std::string* error, const std::string& bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return CreateResult::Exists;
    set_error(error, path, errno);
    return CreateResult::Failed;
  }
  if (!bytes.empty() && !write_all(fd.get(), bytes.data(), bytes.size())) set_error(error, path, errno);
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

int64_t file_mtime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtime);
}

bool append_private(const std::string& path, const std::string& bytes, std::string* error) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) {
    set_error(error, path, errno);
    return false;
  }
  bool ok = write_all(fd.get(), bytes.data(), bytes.size());
  if (!ok) set_error(error, path, errno);
  return ok;
}

bool create_private(const std::string& path, const void* data, size_t size, std::string* error) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    int err = errno;
    if (error) *error = err == EEXIST ? kind_in_the_way(path, err) : path + ": " + strerror(err);
    return false;
  }
  // The umask may have taken away nothing here, but never add to 0600.
  if (fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), data, size)) {
    int err = errno;
    // No half-written file is left for a program to read as a whole one;
    // the file is this call's own, made above.
    ::unlink(path.c_str());
    set_error(error, path, err);
    return false;
  }
  if (fd.close() != 0) {
    int err = errno;
    ::unlink(path.c_str());
    set_error(error, path, err);
    return false;
  }
  return true;
}

bool list_directory(const std::string& dir, std::vector<std::string>& names, std::string* error) {
  names.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    set_error(error, dir, errno);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return true;
}

bool clear_name(const std::string& dir, const std::string& name, std::string* error) {
  struct stat dir_st {};
  if (::stat(dir.c_str(), &dir_st) != 0 && errno == ENOENT) return true;  // nothing of that name
  std::vector<std::string> names;
  if (!list_directory(dir, names, error)) return false;
  std::string left;
  for (const std::string& entry : names) {
    if (!same_ignoring_case(entry, name)) continue;
    std::string path = dir + "/" + entry;
    struct stat st {};
    std::string why;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      why = path + ": " + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      why = kind_in_the_way(path, 0);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      why = path + ": " + strerror(errno);
    }
    if (!why.empty()) left += (left.empty() ? "" : "; ") + why;
  }
  if (left.empty()) return true;
  if (error) *error = left;
  return false;
}

std::vector<std::string> remove_abandoned_temporaries(const std::string& dir, const std::string& name) {
  std::vector<std::string> removed, names;
  if (!list_directory(dir, names)) return removed;
  for (const std::string& entry : names) {
    if (!is_temporary_of(entry, name)) continue;
    std::string path = dir + "/" + entry;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    // A writer that still runs holds its temporary locked.
    bool abandoned = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (abandoned && ::unlink(path.c_str()) == 0) removed.push_back(entry);
  }
  return removed;
}

}  // namespace platform
