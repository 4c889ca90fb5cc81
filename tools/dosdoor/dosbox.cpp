// Starting DOSBox and knowing its connection.
#include "tools/dosdoor/dosbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/fd.h"

namespace dosdoor {

namespace {

// In the child before the exec: a descriptor that could not be put in
// place is said on standard error, and DOSBox still runs.
void say_dup2_failed(int from, int to) {
  char line[96];
  int n = std::snprintf(line, sizeof line, "dosdoor: cannot put descriptor %d in place of %d: %s\n", from, to,
                        std::strerror(errno));
  // snprintf returns the length it wanted, not what fitted: for a 120-character message it returns
  // 120, and the 95 characters before the terminator are written.
  if (n > 0) {
    ssize_t ignored = write(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    (void)ignored;
  }
}

}  // namespace

std::string dosbox_program() {
  const char* set = std::getenv("CORVANE_DOSBOX");
  return set && *set ? set : "dosbox";
}

// Forks and execs, and learns through a close-on-exec pipe whether the exec worked. A successful
// exec closes the child's end and the read gives 0 bytes; a failed one sends its errno, which
// comes back in errno_out with -1. The call therefore blocks until the exec is decided.
pid_t start_dosbox(const std::string& program, const std::string& config_file, int& errno_out) {
  errno_out = 0;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    errno_out = errno;
    return -1;
  }
  // The child writes the exec's errno here; the exec closes it.
  platform::Fd report_in(ends[0]), report_out(ends[1]);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    errno_out = errno;
    return -1;
  }
  if (pid == 0) {
    // The child: the parent's blocked signals and ignored SIGPIPE are not
    // DOSBox's.
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask and ignored signals survive an exec, so without this DOSBox would not receive
    // the SIGTERM that ends it.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl. One that died between the
    // fork and here shows as a changed parent id, which is why that id is taken before the fork.
    if (getppid() != parent) _exit(127);
    platform::Fd null(open("/dev/null", O_RDONLY));
    // open takes the lowest free number, so it returns 0 when standard input was closed; releasing
    // it keeps it open as DOSBox's input.
    if (null.get() == 0) null.release();  // standard input already
    if (null) {
      if (dup2(null.get(), 0) < 0) say_dup2_failed(null.get(), 0);
      null.close();
    }
    // Descriptor 1 is the caller's terminal, so DOSBox's own output must be moved off it.
    if (dup2(2, 1) < 0) say_dup2_failed(2, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("-conf"),
                               const_cast<char*>(config_file.c_str()), nullptr};
    execvp(argv[0], argv.data());
    int e = errno;
    ssize_t ignored = write(report_out.get(), &e, sizeof e);
    (void)ignored;
    // _exit skips the exit handlers and stdio buffers copied from the parent, which are the
    // parent's to run and flush.
    _exit(127);
  }
  // Our copy of the writing end must go first, or the read below would never see the end of the
  // pipe after a successful exec.
  report_out.close();
  int e = 0;
  ssize_t n;
  do {
    n = read(report_in.get(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  report_in.close();
  if (n == static_cast<ssize_t>(sizeof e)) {
    errno_out = e;
    waitpid(pid, nullptr, 0);  // it is on its way out
    return -1;
  }
  return pid;
}

namespace {

// The inode of the loopback TCP socket from local_port to remote_port in
// /proc/net/tcp; 0 when not found, -1 when the table cannot be read.
long tcp_inode(uint16_t local_port, uint16_t remote_port) {
  std::ifstream f("/proc/net/tcp");
  if (!f) return -1;
  std::string line;
  std::getline(f, line);  // the heading
  while (std::getline(f, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    long inode = 0;
    if (!(s >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    size_t lc = local.find(':'), rc = remote.find(':');
    if (lc == std::string::npos || rc == std::string::npos) continue;
    // Ports stand in hex after the colon: "1F90" is 8080.
    unsigned long lp = std::strtoul(local.c_str() + lc + 1, nullptr, 16);
    unsigned long rp = std::strtoul(remote.c_str() + rc + 1, nullptr, 16);
    if (lp == local_port && rp == remote_port) return inode;
  }
  return 0;
}

}  // namespace

bool owns_connection(pid_t pid, uint16_t peer_port, uint16_t our_port) {
  // A loopback connection has a row for each end. The dialling end has the peer's port as its
  // local one, hence this argument order; the reverse would find our own accepted socket.
  long inode = tcp_inode(peer_port, our_port);
  if (inode < 0) return true;  // /proc does not say: nothing to hold against it
  if (inode == 0) return false;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return true;
  std::string want = "socket:[" + std::to_string(inode) + "]";
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64];
    // readlink adds no terminator, so one byte is kept for it. A target cut at 63 characters
    // cannot match by mistake, as the wanted text is shorter than that.
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (want == target) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Finds the long name behind a DOS short name among the regular files the process has open in dir.
// LONGNA~1.HTM gives base LONGNA and extension HTM, which fit LongName.html because both are
// compared as prefixes, ignoring case. The number after the tilde is not compared. A name without
// a tilde, or starting with one, gives an empty result.
std::string open_file_named(pid_t pid, const std::string& dir, const std::string& short_name) {
  namespace fs = std::filesystem;
  size_t tilde = short_name.find('~');
  if (tilde == std::string::npos || tilde == 0) return "";
  size_t dot = short_name.find('.', tilde);
  std::string base = upper(short_name.substr(0, tilde));
  std::string ext = dot == std::string::npos ? "" : upper(short_name.substr(dot + 1));
  std::error_code ec;
  // The links under /proc show resolved paths, so dir must be resolved too before the parents are
  // compared.
  fs::path where = fs::weakly_canonical(dir, ec);
  if (ec) return "";
  std::set<std::string> found;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec || target.parent_path() != where || !fs::is_regular_file(target, link_ec)) continue;
    std::string stem = upper(target.stem().string());
    std::string extension = upper(target.extension().string());
    if (!extension.empty()) extension.erase(0, 1);
    if (stem.compare(0, base.size(), base) != 0) continue;
    if (extension.compare(0, ext.size(), ext) != 0) continue;
    found.insert(target.string());
  }
  // The set counts a file open on two descriptors once. Two different files that fit are ambiguous
  // and give an empty result, the same as none.
  return found.size() == 1 ? *found.begin() : "";
}

}  // namespace dosdoor
