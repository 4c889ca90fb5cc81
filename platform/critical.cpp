// The critical region shared by host nodes: an exclusive flock on a lock
// file, counted so that nested begins hold it until the last end.
#include "platform/critical.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

int lock_fd = -1;
int depth = 0;
int begins = 0;
int ends = 0;

}  // namespace

void critical_begin(const std::string& lock_path) {
  ++begins;
  if (depth++ > 0) return;
  lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd < 0) {
    fprintf(stderr, "%s: %s\n", lock_path.c_str(), strerror(errno));
    return;
  }
  while (flock(lock_fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    fprintf(stderr, "%s: %s\n", lock_path.c_str(), strerror(errno));
    break;
  }
}

void critical_end() {
  ++ends;
  if (depth == 0) return;
  if (--depth > 0) return;
  if (lock_fd >= 0) {
    flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
    lock_fd = -1;
  }
}

int critical_begins() { return begins; }
int critical_ends() { return ends; }

void critical_reset() {
  if (lock_fd >= 0) {
    flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
    lock_fd = -1;
  }
  depth = begins = ends = 0;
}

}  // namespace platform
