// The door's open files and their locks, held on the host.
#include "tools/dosdoor/share_table.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dosdoor {

namespace {

// The bytes that keep an open's deny mode: far past the 4 GiB a DOS file
// can reach, so no region lock ever meets them.
constexpr off_t MODE_BASE = off_t{1} << 40;
constexpr off_t READS = MODE_BASE;
constexpr off_t WRITES = MODE_BASE + 1;
constexpr off_t DENIES_READ = MODE_BASE + 2;
constexpr off_t DENIES_WRITE = MODE_BASE + 3;
constexpr off_t GUARD = MODE_BASE + 4;

struct Mode {
  bool reads = false, writes = false, denies_read = false, denies_write = false;
};

// DOS's open mode: access in bits 0-2 (0 read, 1 write, 2 both), sharing
// in bits 4-6 (0 compatibility, 1 deny both, 2 deny write, 3 deny read,
// 4 deny none). Compatibility mode is taken as deny none: every file a
// door opens without asking for sharing (its own programs, its texts)
// stays open to every node, as it does today.
Mode mode_of(uint8_t dos_mode) {
  Mode m;
  switch (dos_mode & 7) {
    case 0: m.reads = true; break;
    case 1: m.writes = true; break;
    default: m.reads = m.writes = true; break;
  }
  switch ((dos_mode >> 4) & 7) {
    case 1: m.denies_read = m.denies_write = true; break;
    case 2: m.denies_write = true; break;
    case 3: m.denies_read = true; break;
    default: break;
  }
  return m;
}

flock byte_lock(short type, off_t at, off_t length = 1) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  return fl;
}

// Whether another open file description (another node's, another open of
// ours, a Linux program's) holds a lock on the byte.
bool held_elsewhere(int fd, off_t at) {
  flock fl = byte_lock(F_WRLCK, at);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// An open with mode `m` may be made while the file's other opens hold what
// they hold.
bool allowed(int fd, const Mode& m) {
  return !(m.reads && held_elsewhere(fd, DENIES_READ)) && !(m.writes && held_elsewhere(fd, DENIES_WRITE)) &&
         !(m.denies_read && held_elsewhere(fd, READS)) && !(m.denies_write && held_elsewhere(fd, WRITES));
}

// The byte around the look, waited for: another open holds it only while
// it looks. None on a file we may only read.
class Guard {
 public:
  Guard(int fd, bool writable) : fd_(writable ? fd : -1) {
    if (fd_ < 0) return;
    flock fl = byte_lock(F_WRLCK, GUARD);
    while (fcntl(fd_, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
    }
  }
  ~Guard() {
    if (fd_ < 0) return;
    flock fl = byte_lock(F_UNLCK, GUARD);
    fcntl(fd_, F_OFD_SETLK, &fl);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  int fd_;
};

platform::Fd open_host(const std::string& path, bool& writable) {
  platform::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  writable = fd.valid();
  if (!fd) fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  return fd;
}

bool overlaps(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) { return a < b + b_len && b < a + a_len; }

}  // namespace

bool dos_device_name(const std::string& dos_name) {
  size_t from = dos_name.find_last_of("\\/:");
  std::string last = from == std::string::npos ? dos_name : dos_name.substr(from + 1);
  last = last.substr(0, last.find('.'));
  while (!last.empty() && last.back() == ' ') last.pop_back();
  for (const char* device :
       {"NUL", "CON", "AUX", "PRN", "CLOCK$", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"}) {
    if (strcasecmp(last.c_str(), device) == 0) return true;
  }
  return false;
}

std::string ShareTable::host_file(const std::string& dos_name) {
  if (dos_name.empty() || dos_device_name(dos_name)) return "";
  return resolve_(dos_name);
}

uint16_t ShareTable::answer(const Question& q) {
  switch (q.op) {
    case 'H': return opened(q);
    case 'P': return may_create(q);
    case 'C': {
      auto it = open_.find(q.file);
      if (it != open_.end() && --it->second.refs == 0) open_.erase(it);
      return DOS_OK;
    }
    case 'D': {
      auto it = open_.find(q.file);
      if (it != open_.end()) ++it->second.refs;
      return DOS_OK;
    }
    case 'L': return lock(q);
    case 'U': return unlock(q);
    case 'T': ended(q.psp); return DOS_OK;
    default: return DOS_BAD_FUNCTION;
  }
}

uint16_t ShareTable::opened(const Question& q) {
  // DOS gives a file's number to a new open only once the old file is
  // closed for good: whatever was kept under it is gone.
  open_.erase(q.file);
  std::string host = host_file(q.name);
  if (host.empty()) return DOS_OK;
  Open o;
  o.fd = open_host(host, o.writable);
  if (!o.fd) return DOS_OK;
  Mode m = mode_of(q.mode);
  {
    Guard guard(o.fd.get(), o.writable);
    if (!allowed(o.fd.get(), m)) return DOS_SHARING_VIOLATION;
    for (auto [wanted, at] : {std::pair{m.reads, READS}, std::pair{m.writes, WRITES},
                              std::pair{m.denies_read, DENIES_READ}, std::pair{m.denies_write, DENIES_WRITE}}) {
      if (!wanted) continue;
      flock fl = byte_lock(F_RDLCK, at);
      fcntl(o.fd.get(), F_OFD_SETLK, &fl);
    }
  }
  o.psp = q.psp;
  open_.emplace(q.file, std::move(o));
  return DOS_OK;
}

// A create (or an open that replaces the file) writes it: refused while
// another open denies writing, as an open for writing would be.
uint16_t ShareTable::may_create(const Question& q) {
  std::string host = host_file(q.name);
  if (host.empty()) return DOS_OK;
  bool writable = false;
  platform::Fd fd = open_host(host, writable);
  if (!fd) return DOS_OK;  // not there yet: nobody else has it open
  Mode m;
  m.reads = m.writes = true;
  return allowed(fd.get(), m) ? DOS_OK : DOS_SHARING_VIOLATION;
}

uint16_t ShareTable::lock(const Question& q) {
  auto it = open_.find(q.file);
  if (it == open_.end() || q.length == 0) return DOS_OK;  // nothing shared, or no byte to lock
  Open& o = it->second;
  for (const Region& r : o.regions) {
    if (overlaps(r.offset, r.length, q.offset, q.length)) return DOS_LOCK_VIOLATION;
  }
  if (o.regions.size() >= MAX_REGIONS) return DOS_SHARING_BUFFER_FULL;
  // A file we may only read takes a read lock: it still keeps out every
  // other node's lock for writing.
  flock fl = byte_lock(o.writable ? F_WRLCK : F_RDLCK, static_cast<off_t>(q.offset), static_cast<off_t>(q.length));
  if (fcntl(o.fd.get(), F_OFD_SETLK, &fl) != 0) return DOS_LOCK_VIOLATION;
  o.regions.push_back({q.offset, q.length});
  return DOS_OK;
}

// Only a region locked just so is unlocked, as under DOS.
uint16_t ShareTable::unlock(const Question& q) {
  auto it = open_.find(q.file);
  if (it == open_.end() || q.length == 0) return DOS_OK;
  Open& o = it->second;
  for (size_t i = 0; i < o.regions.size(); ++i) {
    if (o.regions[i].offset != q.offset || o.regions[i].length != q.length) continue;
    flock fl = byte_lock(F_UNLCK, static_cast<off_t>(q.offset), static_cast<off_t>(q.length));
    fcntl(o.fd.get(), F_OFD_SETLK, &fl);
    o.regions.erase(o.regions.begin() + static_cast<std::ptrdiff_t>(i));
    return DOS_OK;
  }
  return DOS_LOCK_VIOLATION;
}

// DOS closes the files of a program that ends.
void ShareTable::ended(uint16_t psp) {
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.psp == psp)
      it = open_.erase(it);
    else
      ++it;
  }
}

}  // namespace dosdoor
