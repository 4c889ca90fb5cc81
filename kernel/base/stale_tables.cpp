#include "kernel/base/stale_tables.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/base/log.h"

namespace kernel {
namespace {

constexpr const char* PREFIX = "bbskernel-";
constexpr const char* SUFFIX = ".tables";

bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

pid_t old_tables_pid(const std::string& name) {
  const size_t prefix = std::strlen(PREFIX), suffix = std::strlen(SUFFIX);
  if (name.size() <= prefix + suffix || name.compare(0, prefix, PREFIX) != 0 ||
      name.compare(name.size() - suffix, suffix, SUFFIX) != 0)
    return 0;
  std::string digits = name.substr(prefix, name.size() - prefix - suffix);
  if (digits.size() > 9 || digits[0] == '0') return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

int remove_stale_tables(const std::string& directory) {
  DIR* d = opendir(directory.c_str());
  if (!d) return 0;
  int dir_fd = dirfd(d);
  int removed = 0;
  while (dirent* e = readdir(d)) {
    pid_t pid = old_tables_pid(e->d_name);
    if (pid <= 0) continue;
    struct stat st {};
    // Only a plain file of ours (never what a link points at), and only
    // once its kernel is gone; in a sticky directory such as /dev/shm no
    // other user can put something else under the name meanwhile.
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        !process_gone(pid))
      continue;
    if (unlinkat(dir_fd, e->d_name, 0) == 0) {
      log_kernel("removed %s/%s, the tables file of a kernel that is gone", directory.c_str(), e->d_name);
      ++removed;
    } else {
      log_kernel("cannot remove %s/%s, the tables file of a kernel that is gone: %s", directory.c_str(), e->d_name,
                 std::strerror(errno));
    }
  }
  closedir(d);
  return removed;
}

}  // namespace kernel
