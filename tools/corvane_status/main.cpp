// corvane-status: the sysop's view of the nodes and the game locks of a
// data directory.
//
//   corvane-status [DIR]                  list every node's state and
//                                         every game lock
//   corvane-status [DIR] --clear N        remove GAME<N>.LOK
//   corvane-status [DIR] --clear-stale    remove every lock whose holder
//                                         on this machine no longer runs,
//                                         and every empty lock made before
//                                         each running node host started
//
// DIR is the directory the hosts run in (CORVANE.CFG; the current one when
// none is given); the locks and the NODE<n> directories lie under its
// files_path. Each node that keeps a state file (NODE<n>\CORVANE.STA) is
// listed with what it does (idle, its caller at the menu or in which
// game), since when, and whether its host still runs. Each lock is listed
// with its game's title, its holder (node, machine, process, caller), how
// long it has been held and whether the holder still runs. Removals take
// the region the hosts share (CORVANE.LCK), as the hosts do around their
// locks. Exit status: 0, or 1 when a lock to clear is not there or cannot
// be removed, 2 for a wrong command line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/fields.h"
#include "host/data/game_lock.h"
#include "host/data/game_table.h"
#include "host/data/host_state.h"
#include "host/data/node_state.h"
#include "platform/dos_path.h"
#include "platform/files.h"
#include "platform/moment_text.h"
#include "platform/process_info.h"

namespace {

struct Lock {
  int index;
  std::string name;  // as it lies in the directory
  std::string path;
  std::string text;
  host::LockOwner owner;
  host::OwnerState state;
};

int usage() {
  std::fprintf(stderr, "usage: corvane-status [DIR] [--clear N | --clear-stale]\n");
  return 2;
}

// CORVANE.CFG as the hosts read it; never created here.
void read_config() {
  std::memset(&host::config, 0, sizeof host::config);
  host::set_text(host::config.files_path, ".\\");
  std::string path = platform::dos_path("CORVANE.CFG");
  std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return;
  size_t got = std::fread(&host::config, 1, sizeof host::config, f);
  (void)got;
  std::fclose(f);
}

std::string locks_directory() {
  std::string any = host::game_lock_path(0);
  size_t slash = any.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : any.substr(0, slash);
}

std::vector<Lock> find_locks(const host::ThisMachine& machine) {
  std::vector<Lock> locks;
  std::vector<std::string> names;
  std::string dir = locks_directory();
  if (!platform::list_directory(dir, names)) return locks;
  for (const std::string& name : names) {
    Lock l;
    if (!host::lock_index(name, l.index)) continue;
    l.name = name;
    l.path = dir + "/" + name;
    if (!platform::is_regular_file(l.path)) continue;
    host::read_lock_text(l.path, l.text);
    l.state = host::owner_state(l.text, machine, &l.owner);
    locks.push_back(l);
  }
  std::sort(locks.begin(), locks.end(),
            [](const Lock& a, const Lock& b) { return a.index != b.index ? a.index < b.index : a.name < b.name; });
  return locks;
}

std::string title_of(int index) {
  if (index < host::game_count) return host::field_text(host::games[index].title);
  return "no game " + std::to_string(index);
}

// 45s, 3m 12s, 2h 05m, 3d 04h.
std::string age_text(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[64];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%lldm %02llds", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else if (seconds < 86400)
    std::snprintf(text, sizeof text, "%lldh %02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  else
    std::snprintf(text, sizeof text, "%lldd %02lldh", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds / 3600 % 24));
  return text;
}

std::string holder_text(const Lock& l) {
  if (l.state == host::OwnerState::Unknown) return l.text.empty() ? "empty lock" : "unreadable lock";
  const host::LockOwner& o = l.owner;
  return "node " + std::to_string(o.node) + ", process " + std::to_string(o.pid) + " on " + o.host + ", caller " +
         (o.caller.empty() ? std::string("none") : o.caller);
}

struct Node {
  int number;
  std::string path;
  bool readable;
  host::NodeState state;
  host::OwnerState host_state;
};

// The nodes with a state file: NODE<n> directories (any case) under
// files_path, in the order of their numbers.
std::vector<Node> find_nodes(const host::ThisMachine& machine) {
  std::vector<Node> nodes;
  std::vector<std::string> names;
  if (!platform::list_directory(locks_directory(), names)) return nodes;
  for (const std::string& name : names) {
    if (name.size() < 5 || name.size() > 9 || !host::same_ignoring_case(name.substr(0, 4), "NODE")) continue;
    if (name.find_first_not_of("0123456789", 4) != std::string::npos) continue;
    Node n;
    n.number = std::atoi(name.c_str() + 4);
    if (std::any_of(nodes.begin(), nodes.end(), [&](const Node& o) { return o.number == n.number; })) continue;
    n.path = platform::dos_path(host::node_state_name(n.number));
    if (n.path.empty() || !platform::is_regular_file(n.path)) continue;
    std::string text;
    n.readable = host::read_lock_text(n.path, text) && host::parse_node_state(text, n.state);
    n.host_state =
        n.readable ? host::owner_state(host::format_lock_line(n.state.holder), machine) : host::OwnerState::Unknown;
    nodes.push_back(n);
  }
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.number < b.number; });
  return nodes;
}

std::string doing_text(const Node& n) {
  if (!n.readable) return "unreadable state file";
  const host::NodeState& s = n.state;
  std::string who = s.holder.caller.empty() ? "a caller" : s.holder.caller;
  switch (s.activity) {
    case host::NodeActivity::Idle: return "idle";
    case host::NodeActivity::Menu: return who + " at the menu";
    case host::NodeActivity::Game: return who + " in " + title_of(s.game);
  }
  return "idle";
}

void list_nodes(const std::vector<Node>& nodes) {
  std::time_t now = std::time(nullptr);
  std::printf("%-4s  %-10s  %-9s  %-18s  %s\n", "node", "since", "for", "host", "doing");
  for (const Node& n : nodes) {
    int64_t since = n.readable ? n.state.holder.since : platform::file_mtime(n.path);
    std::printf("%-4d  %-10s  %-9s  %-18s  %s\n", n.number, platform::moment_text(since, now, false).c_str(),
                age_text(static_cast<int64_t>(now) - since).c_str(), host::owner_state_name(n.host_state),
                doing_text(n).c_str());
  }
  std::printf("\n");
}

void list(const std::vector<Lock>& locks) {
  if (locks.empty()) {
    std::printf("No game locks.\n");
    return;
  }
  std::time_t now = std::time(nullptr);
  std::printf("%-11s  %-24s  %-8s  %-18s  %s\n", "lock", "game", "held for", "state", "holder");
  for (const Lock& l : locks) {
    int64_t since = l.state == host::OwnerState::Unknown ? platform::file_mtime(l.path) : l.owner.since;
    std::printf("%-11s  %-24s  %-8s  %-18s  %s\n", l.name.c_str(), title_of(l.index).c_str(),
                age_text(static_cast<int64_t>(now) - since).c_str(), host::owner_state_name(l.state),
                holder_text(l).c_str());
  }
}

bool remove_lock(const Lock& l, const char* why) {
  std::string error;
  if (!platform::remove_file(l.path, &error)) {
    std::fprintf(stderr, "corvane-status: cannot remove %s\n", error.c_str());
    return false;
  }
  std::printf("Removed %s (%s): %s%s.\n", l.name.c_str(), title_of(l.index).c_str(), holder_text(l).c_str(), why);
  return true;
}

int clear_one(int index, const host::ThisMachine& machine) {
  bool found = false, ok = true;
  host::begin_critical();
  for (const Lock& l : find_locks(machine)) {
    if (l.index != index) continue;
    found = true;
    const char* why = l.state == host::OwnerState::Running ? "; its holder still runs" : "";
    ok = remove_lock(l, why) && ok;
  }
  host::end_critical();
  if (!found) std::printf("No lock GAME%d.LOK.\n", index);
  return found && ok ? 0 : 1;
}

// When the empty locks can be judged: the earliest start of a node host
// that runs here (INT64_MAX when none runs); empty `why` then. Otherwise
// why not: a node whose host may run but whose start is not known.
struct EmptyLockJudge {
  int64_t earliest_start = INT64_MAX;
  std::string why;
};

EmptyLockJudge judge_empty_locks(const std::vector<Node>& nodes) {
  EmptyLockJudge j;
  for (const Node& n : nodes) {
    if (!n.readable) continue;
    std::string node = "node " + std::to_string(n.number);
    switch (n.host_state) {
      case host::OwnerState::Running: {
        int64_t start = platform::start_seconds(n.state.holder.start);
        if (start < 0)
          j.why = "the start of " + node + "'s host is not known";
        else
          j.earliest_start = std::min(j.earliest_start, start);
        break;
      }
      case host::OwnerState::OtherMachine: j.why = node + "'s host is on another machine"; break;
      case host::OwnerState::CannotTell: j.why = "whether " + node + "'s host runs cannot be told here"; break;
      case host::OwnerState::Gone:
      case host::OwnerState::Unknown: break;
    }
  }
  return j;
}

// Locks whose holder on this machine has gone, and empty locks (a holder
// line that was never written) made before every node host that runs
// started: no running host can have made them.
int clear_stale(const host::ThisMachine& machine) {
  int removed = 0;
  bool ok = true;
  host::begin_critical();
  EmptyLockJudge judge = judge_empty_locks(find_nodes(machine));
  for (const Lock& l : find_locks(machine)) {
    if (l.state == host::OwnerState::Gone) {
      if (remove_lock(l, ", which no longer runs"))
        ++removed;
      else
        ok = false;
      continue;
    }
    if (l.state != host::OwnerState::Unknown || !l.text.empty()) continue;
    int64_t made = platform::file_mtime(l.path);
    if (!judge.why.empty()) {
      std::printf("Kept %s (%s): empty lock; %s (--clear %d removes it).\n", l.name.c_str(), title_of(l.index).c_str(),
                  judge.why.c_str(), l.index);
    } else if (made >= 0 && made < judge.earliest_start) {
      if (remove_lock(l, judge.earliest_start == INT64_MAX ? ", and no node host runs"
                                                           : ", made before every running node host started"))
        ++removed;
      else
        ok = false;
    } else {
      std::printf("Kept %s (%s): empty lock, made since a running node host started.\n", l.name.c_str(),
                  title_of(l.index).c_str());
    }
  }
  host::end_critical();
  if (removed == 0 && ok) std::printf("No stale locks.\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  enum { List, Clear, ClearStale } action = List;
  long index = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--clear" && i + 1 < argc && action == List) {
      char* end = nullptr;
      index = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || index < 0 || index > 32767) return usage();
      action = Clear;
    } else if (arg == "--clear-stale" && action == List) {
      action = ClearStale;
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else {
      return usage();
    }
  }
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    if (ec) {
      std::fprintf(stderr, "corvane-status: %s: %s\n", dir.c_str(), ec.message().c_str());
      return 2;
    }
  }
  read_config();
  host::load_games();
  // The hosts that share the data files take this region with /D.
  host::desqview = true;
  host::ThisMachine machine = host::this_machine();
  switch (action) {
    case Clear: return clear_one(static_cast<int>(index), machine);
    case ClearStale: return clear_stale(machine);
    case List: break;
  }
  std::vector<Node> nodes = find_nodes(machine);
  if (!nodes.empty()) list_nodes(nodes);
  list(find_locks(machine));
  return 0;
}
