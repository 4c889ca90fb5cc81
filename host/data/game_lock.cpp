// Game locks that name their holder, and the judgement whether that holder
// still runs.
#include "host/data/game_lock.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/data/caller_record.h"
#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/files.h"
#include "platform/process_info.h"

namespace host {

namespace {

// The longest lock text that is parsed. read_lock_text asks for one byte more, so a longer file
// arrives as 1025 bytes and is refused, not cut down to something that might parse.
constexpr size_t MAX_LOCK_TEXT = 1024;

// Keeps one lock on one line with its fields where the parser looks for them. A blank ends the
// host and the boot, so there it is replaced as well ("my pc" becomes "my?pc"); the caller comes
// last and runs to the line end, so "Ann Caller" keeps its blank.
std::string cleaned(const std::string& text, bool blanks_too) {
  std::string out = text;
  for (char& c : out) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative, compare below
    // 0x20 and turn into '?'.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (blanks_too && u == ' ')) c = '?';
  }
  return out;
}

// A cursor over one lock line.
class Reader {
 public:
  explicit Reader(const std::string& text) : t_(text) {}

  // The cursor moves only on a match and stays within the text, which compare needs of its start
  // position.
  bool key(const char* name) {
    std::string k = std::string(name) + "=";
    if (t_.compare(at_, k.size(), k) != 0) return false;
    at_ += k.size();
    return true;
  }
  // Steps over the character even when it is not a blank, so a reader that has answered false is
  // not fit for trying something else.
  bool blank() { return at_ < t_.size() && t_[at_++] == ' '; }
  // Up to the next blank: no control characters, at least `min` long.
  bool word(std::string& out, size_t min) {
    size_t from = at_;
    while (at_ < t_.size() && t_[at_] != ' ' && !is_control(t_[at_])) ++at_;
    out = t_.substr(from, at_ - from);
    // The host needs one character, while the boot may be empty: "boot= pid=42" reads as an empty
    // boot.
    return out.size() >= min;
  }
  bool number(int64_t& out, bool may_be_negative) {
    bool negative = may_be_negative && at_ < t_.size() && t_[at_] == '-';
    if (negative) ++at_;
    // At most 18 digits: every such number fits, none wraps.
    uint64_t value = 0;
    // Taken after the sign, so a lone "-" counts as no digits and fails, and the sign does not use
    // up one of the 18 digits.
    size_t from = at_;
    while (at_ < t_.size() && t_[at_] >= '0' && t_[at_] <= '9') {
      if (at_ - from >= 18) return false;
      value = value * 10 + static_cast<uint64_t>(t_[at_++] - '0');
    }
    if (at_ == from) return false;
    out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
  }
  // The rest of the line, then its end and the end of the text.
  bool last(std::string& out) {
    size_t from = at_;
    while (at_ < t_.size() && t_[at_] != '\n') {
      if (is_control(t_[at_])) return false;
      ++at_;
    }
    out = t_.substr(from, at_ - from);
    // The newline must be the last byte of the text. A line that was cut short therefore does not
    // parse, and its lock counts as Unknown, not as Gone. The size test comes first and guards the
    // index.
    return at_ + 1 == t_.size() && t_[at_] == '\n';
  }

 private:
  static bool is_control(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  }
  // A reference, not a copy: the text must outlive the reader.
  const std::string& t_;
  size_t at_ = 0;
};

std::string describe(const LockOwner& o) {
  char text[512];
  std::snprintf(text, sizeof text, "node %d (process %lld on %s, caller %s)", static_cast<int>(o.node),
                static_cast<long long>(o.pid), o.host.c_str(), o.caller.empty() ? "none" : o.caller.c_str());
  return text;
}

}  // namespace

ThisMachine this_machine() {
  // Looks up this very process, which certainly runs. If even that fails, lookups do not work
  // here, and a failed lookup of another process says nothing about whether it has ended.
  uint64_t ticks = 0;
  bool can = platform::process_start(platform::current_pid(), ticks);
  return ThisMachine{platform::host_name(), platform::boot_id(), platform::process_start, can};
}

const char* owner_state_name(OwnerState state) {
  switch (state) {
    case OwnerState::Running: return "running";
    case OwnerState::Gone: return "gone";
    case OwnerState::OtherMachine: return "on another machine";
    case OwnerState::Unknown: return "owner unknown";
    case OwnerState::CannotTell: return "cannot tell";
  }
  return "owner unknown";
}

std::string format_lock_line(const LockOwner& o) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, " pid=%lld start=%llu since=%lld caller=", static_cast<long long>(o.pid),
                static_cast<unsigned long long>(o.start), static_cast<long long>(o.since));
  std::string host = cleaned(o.host, true);
  // The parser refuses an empty host, so a machine without a name still writes a line that can be
  // read back.
  if (host.empty()) host = "?";
  return "node=" + std::to_string(o.node) + " host=" + host + " boot=" + cleaned(o.boot, true) + numbers +
         cleaned(o.caller, false) + "\n";
}

bool parse_lock_line(const std::string& text, LockOwner& out) {
  if (text.size() > MAX_LOCK_TEXT) return false;
  Reader r(text);
  LockOwner o;
  int64_t node = 0, pid = 0, start = 0, since = 0;
  // The fields have one fixed order, and each step starts where the one before stopped; the first
  // failure ends the chain.
  bool ok = r.key("node") && r.number(node, true) && r.blank() &&     //
            r.key("host") && r.word(o.host, 1) && r.blank() &&        //
            r.key("boot") && r.word(o.boot, 0) && r.blank() &&        //
            r.key("pid") && r.number(pid, false) && r.blank() &&      //
            r.key("start") && r.number(start, false) && r.blank() &&  //
            r.key("since") && r.number(since, true) && r.blank() &&   //
            r.key("caller") && r.last(o.caller);
  // number() gives 64 bits, so the node is checked before it is narrowed, and a process id of 0 is
  // refused. The result goes out only after this, so a failed parse leaves the caller's LockOwner
  // as it was.
  if (!ok || pid <= 0 || node < INT32_MIN || node > INT32_MAX) return false;
  o.node = static_cast<int32_t>(node);
  o.pid = pid;
  o.start = static_cast<uint64_t>(start);
  o.since = since;
  out = o;
  return true;
}

// The order of the tests matters, since Gone is the answer that lets a lock be removed. The host
// comes first because a process id means nothing on another machine, and can_look_up comes before
// the lookup because a failed lookup is read as Gone. The owner is filled in for each state but
// Unknown.
OwnerState owner_state(const std::string& text, const ThisMachine& machine, LockOwner* owner) {
  LockOwner o;
  if (!parse_lock_line(text, o)) return OwnerState::Unknown;
  if (owner) *owner = o;
  if (machine.host.empty() || o.host != machine.host) return OwnerState::OtherMachine;
  if (!machine.can_look_up) return OwnerState::CannotTell;
  // The machine has started again since: nothing of that boot runs.
  if (!o.boot.empty() && !machine.boot.empty() && o.boot != machine.boot) return OwnerState::Gone;
  uint64_t ticks = 0;
  if (!machine.process_start(o.pid, ticks)) return OwnerState::Gone;
  // The same id, but another program started at another time.
  if (ticks != o.start) return OwnerState::Gone;
  return OwnerState::Running;
}

LockOwner current_owner() {
  LockOwner o;
  o.node = node;
  o.host = platform::host_name();
  o.boot = platform::boot_id();
  o.pid = platform::current_pid();
  uint64_t ticks = 0;
  if (platform::process_start(o.pid, ticks)) o.start = ticks;
  o.since = platform::clock().now();
  o.caller = field_text(caller.username);
  return o;
}

std::string game_lock_path(int16_t index) {
  char name[sizeof config.files_path + 32];
  std::snprintf(name, sizeof name, "%sGAME%d.LOK", field_text(config.files_path).c_str(), index);
  return platform::dos_path(name);
}

bool lock_index(const std::string& name, int& index) {
  // "GAME", one to five digits and ".LOK" make 9 to 13 characters. Five digits give at most 99999,
  // so the sum below cannot overflow before it is held to the int16_t range.
  if (name.size() < 9 || name.size() > 13) return false;
  if (!same_ignoring_case(name.substr(0, 4), "GAME")) return false;
  if (!same_ignoring_case(name.substr(name.size() - 4), ".LOK")) return false;
  int value = 0;
  for (size_t i = 4; i < name.size() - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  if (value > 32767) return false;
  index = value;
  return true;
}

bool read_lock_text(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[MAX_LOCK_TEXT + 1];
  size_t got = std::fread(buffer, 1, sizeof buffer, f);
  // Asked before fclose, after which the stream may not be used. An empty file is no error: it
  // gives true and an empty text, which is then judged Unknown.
  bool ok = !std::ferror(f);
  std::fclose(f);
  text.assign(buffer, got);
  return ok;
}

LockTaken take_game_lock(int16_t index) {
  std::string path = game_lock_path(index);
  if (path.empty()) return LockTaken::WithoutLock;
  const std::string line = format_lock_line(current_owner());
  std::string error;
  // The region spans the judging, the removal and the second creation. Otherwise two nodes could
  // both find the same stale lock, and the slower one would remove the lock the faster one had
  // just made.
  begin_critical();
  platform::CreateResult made = platform::create_exclusive(path, &error, line);
  if (made == platform::CreateResult::Exists) {
    std::string text;
    LockOwner owner;
    // Any other state, or a file that cannot be read, leaves the result at Exists, and so does a
    // failed removal below: the game is then refused.
    if (read_lock_text(path, text) && owner_state(text, this_machine(), &owner) == OwnerState::Gone) {
      std::fprintf(stderr, "corvane: %s was held by %s, which no longer runs; taking it over\n", path.c_str(),
                   describe(owner).c_str());
      if (platform::remove_file(path, &error))
        made = platform::create_exclusive(path, &error, line);
      else
        std::fprintf(stderr, "corvane: cannot remove %s\n", error.c_str());
    }
  }
  // A lock that cannot say whose it is could never be told stale: given
  // back at once, before another node can find it.
  const bool unwritten = made == platform::CreateResult::Created && !error.empty();
  // Kept apart from the write error, since both are reported further down.
  std::string remove_error;
  const bool removed = unwritten && platform::remove_file(path, &remove_error);
  end_critical();
  switch (made) {
    case platform::CreateResult::Exists: return LockTaken::Refused;
    case platform::CreateResult::Created:
      if (!unwritten) return LockTaken::Taken;
      std::fprintf(stderr, "corvane: cannot write the holder of %s; the lock is given back: %s\n", path.c_str(),
                   error.c_str());
      if (!removed) std::fprintf(stderr, "corvane: cannot remove %s\n", remove_error.c_str());
      return LockTaken::Unwritten;
    case platform::CreateResult::Failed: break;
  }
  std::fprintf(stderr, "corvane: game goes on without its lock: %s\n", error.c_str());
  return LockTaken::WithoutLock;
}

void remove_own_stale_locks() {
  // Index 0 serves only to find the directory; that lock need not exist.
  std::string any = game_lock_path(0);
  if (any.empty()) return;
  std::string dir = platform::directory_of(any);
  std::vector<std::string> names;
  if (!platform::list_directory(dir, names)) return;
  ThisMachine machine = this_machine();
  for (const std::string& name : names) {
    int index = 0;
    if (!lock_index(name, index)) continue;
    // Built from the name as listed, not from the index, so a file called "game3.lok" is found
    // under its own spelling.
    std::string path = dir + "/" + name;
    std::string text;
    LockOwner owner;
    if (!read_lock_text(path, text)) continue;
    OwnerState state = owner_state(text, machine, &owner);
    // Another node's stale lock stays here, even on this machine; take_game_lock takes it over
    // when that game is next played.
    if (state != OwnerState::Gone || owner.node != node) continue;
    std::string error;
    if (platform::remove_file(path, &error))
      std::fprintf(stderr, "corvane: removed %s, left by %s, which no longer runs\n", path.c_str(),
                   describe(owner).c_str());
    else
      std::fprintf(stderr, "corvane: cannot remove the stale lock %s\n", error.c_str());
  }
}

}  // namespace host
