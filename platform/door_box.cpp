// The door box: Landlock's rules, namespaces, limits and the door's account.
#include "platform/door_box.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/landlock.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

// The kernel's interface may be newer than the installed header: the
// values below are fixed by the kernel's ABI.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace platform {
namespace {

// The ruleset's attributes as the newest ABI we use has them; older
// kernels are given the leading part they know.
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

constexpr uint64_t FS_ABI1 = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                             LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                             LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                             LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                             LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr uint64_t READ_ACCESS =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// What a rule on a file (not a directory) may name.
constexpr uint64_t FILE_ACCESS = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                 LANDLOCK_ACCESS_FS_IOCTL_DEV;

int landlock_abi() {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

uint64_t handled_fs(int abi) {
  uint64_t fs = FS_ABI1;
  if (abi >= 2) fs |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return fs;
}

size_t attr_size(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return 2 * sizeof(uint64_t);
  return sizeof(uint64_t);
}

// The uid and gid of an account; false when there is none.
bool look_up(const std::string& name, uid_t& uid, gid_t& gid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  uid = pw.pw_uid;
  gid = pw.pw_gid;
  return true;
}

// Whether a process of this account can make a user and network
// namespace of its own (a child tries, as the door's account when root).
bool probe_namespaces() {
  uid_t uid = 0;
  gid_t gid = 0;
  bool drop = geteuid() == 0 && look_up(door_account(), uid, gid) && uid != 0;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(1);
    _exit(unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The processes an account runs now (its real uid), from /proc, each
// thread counted as the limit counts it.
int processes_of(uid_t uid) {
  DIR* d = opendir("/proc");
  if (!d) return 0;
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + e->d_name + "/status");
    std::string line;
    bool mine = false;
    while (std::getline(status, line)) {
      if (line.compare(0, 4, "Uid:") == 0) {
        mine = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
        if (!mine) break;
      } else if (mine && line.compare(0, 8, "Threads:") == 0) {
        count += static_cast<int>(std::strtol(line.c_str() + 8, nullptr, 10));
        break;
      }
    }
  }
  closedir(d);
  return count;
}

// A directory and all below it handed to an account. The walk goes by
// descriptors and never through a link, so a door that swaps a directory
// for a link meanwhile cannot have a root host hand over what lies
// elsewhere; a file with more than one name (a hard link to elsewhere) is
// left as it is.
void give_below(int dir, uid_t uid, gid_t gid, int depth) {
  if (fchown(dir, uid, gid) != 0 || depth > 64) return;
  Fd listing(dup(dir));
  DIR* d = listing ? fdopendir(listing.get()) : nullptr;
  if (!d) return;
  listing.release();  // the listing's now
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) give_below(sub.get(), uid, gid, depth + 1);
    } else if (S_ISLNK(st.st_mode) || st.st_nlink == 1) {
      int ignored = fchownat(dir, e->d_name, uid, gid, AT_SYMLINK_NOFOLLOW);
      (void)ignored;
    }
  }
  closedir(d);
}

void give_tree(const std::string& path, uid_t uid, gid_t gid) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) give_below(dir.get(), uid, gid, 0);
}

// A write that reports, for the child before exec.
int write_file(const char* path, const char* text) noexcept {
  Fd fd(open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) return errno;
  size_t n = strlen(text);
  ssize_t w = write(fd.get(), text, n);
  return w == static_cast<ssize_t>(n) ? 0 : (w < 0 ? errno : EIO);
}

// The namespace's own loopback, up (nothing else is in it).
int loopback_up() noexcept {
  Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return errno;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, "lo", 3);
  if (ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return errno;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  return ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0 ? errno : 0;
}

int set_limit(int resource, rlim_t soft, rlim_t hard) noexcept {
  rlimit r{soft, hard};
  return setrlimit(resource, &r) == 0 ? 0 : errno;
}

}  // namespace

const BoxSupport& box_support() {
  static const BoxSupport support = [] {
    BoxSupport s;
    s.landlock_abi = landlock_abi();
    s.namespaces = probe_namespaces();
    return s;
  }();
  return support;
}

std::string box_support_note(const BoxSupport& support) {
  std::string missing;
  if (support.landlock_abi == 0)
    missing = "this kernel has no Landlock: doors can reach every file their account can";
  else if (support.landlock_abi < 4 && !support.namespaces)
    missing = "neither Landlock's network rules nor namespaces are given here: doors keep the network";
  if (missing.empty()) return "";
  return "door box: " + missing + " (limits and no_new_privs still apply; CORVANE_DOOR_BOX=require refuses doors)";
}

std::string door_account() {
  const char* set = std::getenv("CORVANE_USER");
  if (set && *set) return set;
  uid_t uid;
  gid_t gid;
  if (look_up("corvane", uid, gid)) return "corvane";
  return "nobody";
}

bool BoxStart::prepare(const DoorBox& box, const std::string& terminal, std::string& error, const BoxSupport& support) {
  confined_ = box.confined;

  if (geteuid() == 0) {
    std::string account = door_account();
    if (!look_up(account, uid_, gid_)) {
      error = "there is no account \"" + account + "\" to run doors as (CORVANE_USER)";
      return false;
    }
    if (uid_ == 0) {
      error = "doors never run as root (CORVANE_USER names " + account + ")";
      return false;
    }
    drop_to_account_ = true;
    for (const BoxPath& p : box.paths) {
      if (!p.give_to_account) continue;
      give_tree(p.path, uid_, gid_);
      reach_.push_back(p.path);
      reach_steps_.push_back("reaching " + p.path + " as " + account + " (can it pass every directory above?)");
    }
    if (!terminal.empty()) {
      int ignored = chown(terminal.c_str(), uid_, gid_);
      (void)ignored;
    }
  }

  if (confined_) {
    uid_t door_uid = drop_to_account_ ? uid_ : getuid();
    gid_t door_gid = drop_to_account_ ? gid_ : getgid();
    if (support.landlock_abi == 0 && box.required) {
      error = "this machine cannot confine doors (no Landlock) and CORVANE_DOOR_BOX=require";
      return false;
    }
    network_namespace_ = !box.network && support.namespaces;
    if (!box.network && !support.namespaces && support.landlock_abi < 4 && box.required) {
      error = "this machine cannot keep doors off the network and CORVANE_DOOR_BOX=require";
      return false;
    }
    if (network_namespace_) {
      std::snprintf(uid_map_, sizeof uid_map_, "%u %u 1\n", static_cast<unsigned>(door_uid),
                    static_cast<unsigned>(door_uid));
      std::snprintf(gid_map_, sizeof gid_map_, "%u %u 1\n", static_cast<unsigned>(door_gid),
                    static_cast<unsigned>(door_gid));
      max_processes_ = box.max_processes;
    } else {
      // Counted with all the account runs: on top of what runs now.
      max_processes_ = box.max_processes + processes_of(door_uid);
    }
    max_open_files_ = box.max_open_files;
    cpu_seconds_ = box.cpu_seconds;
    address_space_ = box.address_space;

    int abi = support.landlock_abi;
    if (abi > 0) {
      RulesetAttr attr{};
      attr.handled_access_fs = handled_fs(abi);
      if (abi >= 4 && !box.network && !network_namespace_)
        attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
      if (abi >= 6) attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
      ruleset_.reset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, attr_size(abi), 0)));
      if (!ruleset_) {
        error = std::string("cannot make the door's rules: ") + std::strerror(errno);
        return false;
      }
      auto add = [&](const std::string& path, uint64_t access) -> bool {
        Fd at(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!at) return true;  // nothing there: nothing to allow
        struct stat st {};
        if (fstat(at.get(), &st) != 0) return true;
        access &= attr.handled_access_fs;
        if (!S_ISDIR(st.st_mode)) access &= FILE_ACCESS;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = access;
        rule.parent_fd = at.get();
        if (syscall(SYS_landlock_add_rule, ruleset_.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
          error = path + ": cannot be put in the door's rules: " + std::strerror(errno);
          return false;
        }
        return true;
      };
      for (const BoxPath& p : box.paths)
        if (!add(p.path, p.access == BoxAccess::Write ? ~0ull : READ_ACCESS)) return false;
      constexpr uint64_t DEVICE =
          LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;
      for (const char* dev : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"})
        if (!add(dev, DEVICE)) return false;
      if (!add("/dev/tty", DEVICE | LANDLOCK_ACCESS_FS_IOCTL_DEV)) return false;
      if (!terminal.empty() && !add(terminal, DEVICE | LANDLOCK_ACCESS_FS_IOCTL_DEV)) return false;
    }
  }

  // The host's environment with the box's settings over it.
  env_.clear();
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& mine : box.environment)
      replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env_.push_back(entry);
  }
  for (const std::string& mine : box.environment) env_.push_back(mine);
  env_pointers_.clear();
  for (std::string& e : env_) env_pointers_.push_back(e.data());
  env_pointers_.push_back(nullptr);
  return true;
}

int BoxStart::enter(const char*& step) const noexcept {
  if (drop_to_account_) {
    step = "taking the door's account";
    if (setgroups(1, &gid_) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) return errno;
    if (getuid() != uid_ || geteuid() != uid_) return EPERM;
    for (size_t i = 0; i < reach_.size(); ++i) {
      step = reach_steps_[i].c_str();
      if (access(reach_[i].c_str(), X_OK) != 0 && errno != ENOENT) return errno;
    }
  }
  if (!confined_) return 0;
  if (network_namespace_) {
    step = "making the door's namespaces";
    // Taking another account made the process's /proc files root's; its
    // own again, it can write its namespace's maps.
    if (drop_to_account_ && prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return errno;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return errno;
    step = "mapping the door's account in its namespace";
    if (int e = write_file("/proc/self/setgroups", "deny\n"); e != 0) return e;
    if (int e = write_file("/proc/self/uid_map", uid_map_); e != 0) return e;
    if (int e = write_file("/proc/self/gid_map", gid_map_); e != 0) return e;
    step = "bringing up the door's loopback";
    if (int e = loopback_up(); e != 0) return e;
  }
  step = "setting the door's limits";
  rlim_t processes = static_cast<rlim_t>(max_processes_);
  if (int e = set_limit(RLIMIT_NPROC, processes, processes); e != 0) return e;
  rlim_t files = static_cast<rlim_t>(max_open_files_);
  if (int e = set_limit(RLIMIT_NOFILE, files, files); e != 0) return e;
  // At the soft limit SIGXCPU, five seconds on SIGKILL.
  rlim_t cpu = static_cast<rlim_t>(cpu_seconds_);
  if (int e = set_limit(RLIMIT_CPU, cpu, cpu + 5); e != 0) return e;
#if !defined(__SANITIZE_ADDRESS__)
  // (A sanitized build maps far more than it uses: no such limit there.)
  if (address_space_ > 0) {
    rlim_t as = static_cast<rlim_t>(address_space_);
    if (int e = set_limit(RLIMIT_AS, as, as); e != 0) return e;
  }
#endif
  step = "setting no_new_privs";
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (ruleset_) {
    step = "entering the door's rules";
    if (syscall(SYS_landlock_restrict_self, ruleset_.get(), 0) != 0) return errno;
  }
  return 0;
}

}  // namespace platform
