// dosdoor's private directory of one run, and its sweeper.
#include "tools/dosdoor/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace dosdoor {

namespace {

using platform::Fd;

Fd open_dir(const std::string& path) { return Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); }

// Whether `path` is still the directory `fd` holds (not removed, not
// replaced by another of that name).
bool still_there(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

int sweep_stale(const std::string& parent) {
  std::vector<std::string> names;
  if (DIR* d = opendir(parent.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, PRIVATE_PREFIX, std::strlen(PRIVATE_PREFIX)) == 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  int removed = 0;
  for (const std::string& name : names) {
    std::string path = parent + "/" + name;
    Fd fd = open_dir(path);
    if (!fd) continue;  // not a directory, or a link: not ours
    // A run holds its directory locked for as long as it lives (and its
    // sweeper after it); one nobody holds was left by a killed run.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!still_there(fd.get(), path)) continue;
    remove_tree(path);
    ++removed;
  }
  return removed;
}

bool PrivateDir::make(const std::string& where, std::string& error) {
  std::error_code ec;
  std::string parent = std::filesystem::absolute(where, ec).string();
  if (ec) parent = where;
  sweep_stale(parent);
  // Another run's sweep may take a directory between its making and its
  // lock: then it is made again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string pattern = parent + "/" + PRIVATE_PREFIX + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      error = pattern + ": " + std::strerror(errno);
      return false;
    }
    std::string path = buf.data();
    Fd fd = open_dir(path);
    if (!fd || flock(fd.get(), LOCK_EX) != 0) {
      error = path + ": " + std::strerror(errno);
      remove_tree(path);
      return false;
    }
    if (!still_there(fd.get(), path)) continue;
    path_ = path;
    held_ = std::move(fd);
    return true;
  }
  error = parent + ": the private directory was taken away again and again";
  return false;
}

bool PrivateDir::guard(std::string& error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error = std::string("no pipe for the sweeper: ") + std::strerror(errno);
    return false;
  }
  Fd reader(ends[0]);
  Fd writer(ends[1]);
  pid_t first = fork();
  if (first < 0) {
    error = std::string("cannot start the sweeper: ") + std::strerror(errno);
    return false;
  }
  if (first == 0) {
    // A session of its own, and the sweeper a grandchild that nobody needs
    // to wait for: the caller's hang-up and the host's signals to the
    // door's process group do not reach it.
    setsid();
    pid_t second = fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) signal(s, SIG_IGN);
    if (chdir("/") != 0) {
      // it holds the directory it was started in: harmless
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    platform::Fd null(open("/dev/null", O_RDWR));
    if (null) {
      dup2(null.get(), 0);
      dup2(null.get(), 1);
      if (null.get() <= 2) null.release();  // one of the standard three now
      null.close();
    }
    writer.close();
    char byte;
    while (read(reader.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    // The run is over. Its directory is still there only when the run
    // could not remove it.
    if (held_ && still_there(held_.get(), path_)) remove_tree(path_);
    _exit(0);
  }
  int st = 0;
  while (waitpid(first, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    error = "cannot start the sweeper";
    return false;
  }
  alive_ = std::move(writer);
  return true;
}

PrivateDir::~PrivateDir() {
  if (!path_.empty()) remove_tree(path_);
}

}  // namespace dosdoor
