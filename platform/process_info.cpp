// Process identity from the system: the host name, the boot id and a
// process's start time from /proc.
#include "platform/process_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string boot_id() {
  std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r");
  if (f == nullptr) return "";
  char text[64] = {};
  size_t got = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::string id(text, got);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

int64_t current_pid() { return static_cast<int64_t>(getpid()); }

bool process_start(int64_t pid, uint64_t& ticks) {
  if (pid <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  char text[1024] = {};
  size_t got = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[got] = '\0';
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses,
  // so the fields are counted from its last closing parenthesis. The state
  // is field 3, the start time field 22.
  const char* close = std::strrchr(text, ')');
  if (close == nullptr) return false;
  const char* p = close + 1;
  int field = 2;
  char state = '?';
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    ++field;
    if (field == 3) state = *p;
    if (field == 22) {
      char* end = nullptr;
      unsigned long long value = std::strtoull(p, &end, 10);
      if (end == p) return false;
      if (state == 'Z' || state == 'X') return false;
      ticks = static_cast<uint64_t>(value);
      return true;
    }
    while (*p != '\0' && *p != ' ') ++p;
  }
  return false;
}

int64_t start_seconds(uint64_t ticks) {
  long per_second = sysconf(_SC_CLK_TCK);
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr || per_second <= 0) {
    if (f != nullptr) std::fclose(f);
    return -1;
  }
  // The line "btime N": the boot, in seconds since 1970.
  char line[512];
  long long boot = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "btime %lld", &boot) == 1) break;
  std::fclose(f);
  if (boot < 0) return -1;
  return static_cast<int64_t>(boot) + static_cast<int64_t>(ticks / static_cast<uint64_t>(per_second));
}

}  // namespace platform
