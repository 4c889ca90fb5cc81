// The critical region shared by host nodes: an exclusive flock on a lock
// file, counted so that nested begins hold it until the last end.
#include "platform/critical.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fd.h"

namespace platform {
namespace {

Fd lock_fd;
int depth = 0;
int begins = 0;
int ends = 0;

}  // namespace

void critical_begin(const std::string& lock_path) {
  ++begins;
  if (depth++ > 0) return;
  lock_fd.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!lock_fd) {
    fprintf(stderr, "%s: %s\n", lock_path.c_str(), strerror(errno));
    return;
  }
  while (flock(lock_fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    fprintf(stderr, "%s: %s\n", lock_path.c_str(), strerror(errno));
    break;
  }
}

void critical_end() {
  ++ends;
  if (depth == 0) return;
  if (--depth > 0) return;
  if (lock_fd) {
    flock(lock_fd.get(), LOCK_UN);
    lock_fd.close();
  }
}

int critical_begins() { return begins; }
int critical_ends() { return ends; }

void critical_reset() {
  if (lock_fd) {
    flock(lock_fd.get(), LOCK_UN);
    lock_fd.close();
  }
  depth = begins = ends = 0;
}

}  // namespace platform
