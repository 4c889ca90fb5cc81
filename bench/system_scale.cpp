// Many callers at once, each on its own road through the whole system:
//
//   caller -> bbskernel -> pellomir -> bbskernel -> cable -> corvane -> pty -> door
//
// with one link and one host node per caller, against as many callers on
// two chains of socat relays measured in the same run: three relays
// standing for the kernel, the link and the host (caller -> socat -> socat
// -> socat -> pty -> door), and four, matching the road's hops (the kernel
// relays twice). For each number of callers (1, 4, 16, 64, 100 and 250 by
// default) every caller sits in the same door and, all at once:
//
//   1. types K keystrokes, each sent when the echo of the last one is back
//      (the round trip's median and 99th percentile over all callers);
//   2. sends B bytes into the door (aggregate MB/s, caller to door);
//   3. takes B bytes from the door (aggregate MB/s, door to caller).
//
// Beside the times: the CPU of every program per keystroke and per MB
// (from the scheduler's count, /proc/PID/task/*/schedstat; "road" is all
// but the door, the programs standing in its way), the system calls per
// keystroke of the kernel, the links and the host nodes (counted by Linux
// with `perf stat -e raw_syscalls:sys_enter`, against socat's first relay
// and its relay on the terminal), and the memory of the kernel and the
// host nodes once every line has carried traffic. Each figure is printed
// with its ratio to both chains, and at the end, over the repetitions, its
// median and spread.
//
//   bench_system_scale [--callers 1,4,16,64,100,250] [--keys K] [--bulk BYTES] [--reps R]
//
// Figures on a shared machine are noisy: take the median of several
// repetitions and read each figure against socat's of the same run.
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <mutex>
#include <cstdio>
#include <random>
#include <chrono>
#include <thread>

#include "bench/system_rig.h"

namespace {

using rig::Clock;
using rig::TelnetCaller;

const std::string NOT_AVAILABLE = "I'm sorry, the pellomire is not available at the moment, please try later.";
const std::string IN_USE = "I'm sorry, but the Pellomire is in use at this moment, please try again...";
const std::string ANY_KEY = "Press the any key to continue....";

struct Args {
  std::vector<int> counts = {1, 4, 16, 64, 100, 250};
  int keys = 0;     // per caller; 0: by the number of callers
  size_t bulk = 0;  // per caller and way; 0: by the number of callers
  int reps = 1;
};

int keys_for(const Args& a, int n) { return a.keys > 0 ? a.keys : std::clamp(4000 / n, 200, 2000); }
size_t bulk_for(const Args& a, int n) {
  return a.bulk > 0 ? a.bulk : std::clamp<size_t>((256u << 20) / static_cast<size_t>(n), 1u << 20, 8u << 20);
}

// The one door of the run: echo K keys, take B bytes, send B bytes.
std::string door_script(int keys, size_t bulk) {
  return "#!/bin/sh\n"
         "stty raw -echo\n"
         "printf 'ECHO READY'\n"
         "dd bs=1 count=" +
         std::to_string(keys) +
         " 2>/dev/null\n"
         "printf 'SINK READY'\n"
         "head -c " +
         std::to_string(bulk) +
         " >/dev/null\n"
         "printf 'SUNK'\n"
         "head -c 1 >/dev/null\n"
         "head -c " +
         std::to_string(bulk) +
         " /dev/zero | tr '\\000' x\n"
         "head -c 1 >/dev/null\n";
}

std::string letters(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= p.size();) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}
double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// The processes working in a directory (their cwd at or below it).
std::vector<rig::Process> processes_in(const std::string& dir) {
  std::vector<rig::Process> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string p = std::string("/proc/") + e->d_name;
    std::error_code ec;
    std::string cwd = std::filesystem::read_symlink(p + "/cwd", ec).string();
    if (ec || (cwd != dir && cwd.compare(0, dir.size() + 1, dir + "/") != 0)) continue;
    std::string comm = rig::read_file(p + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    found.push_back({static_cast<pid_t>(std::stol(e->d_name)), comm, ""});
  }
  closedir(d);
  return found;
}

pid_t parent_of(pid_t pid) {
  std::string stat = rig::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int ppid = -1;
  std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid);
  return ppid;
}

// CPU nanoseconds of every process of the directory, by pid, with its
// program's name; doors (sh, dd, head, tr, stty) count as "door".
using CpuSample = std::map<pid_t, std::pair<std::string, double>>;
CpuSample cpu_sample(const std::string& dir) {
  CpuSample out;
  for (const rig::Process& p : processes_in(dir)) {
    double ns = rig::cpu_ns(p.pid);
    if (ns < 0) continue;
    std::string name = p.name;
    if (name == "sh" || name == "head" || name == "tr" || name == "stty" || name == "cat" || name == "dd" ||
        name == "command-process")
      name = "door";
    out[p.pid] = {name, ns};
  }
  return out;
}

// What each program used between two samples: a process that ended in
// between is not counted (its time went with it), one that started is
// counted from zero.
std::map<std::string, double> minus(const CpuSample& end, const CpuSample& start) {
  std::map<std::string, double> out;
  for (const auto& [pid, entry] : end) {
    auto it = start.find(pid);
    out[entry.first] += entry.second - (it == start.end() ? 0 : it->second.second);
  }
  return out;
}

// Counts the system calls of a set of processes while it runs.
class SyscallCount {
 public:
  bool start(const std::vector<pid_t>& pids, const std::string& out_file) {
    static const std::string perf = find_program("perf");
    if (perf.empty() || pids.empty()) return false;
    std::string list;
    for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
    out_ = out_file;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open("/dev/null", O_WRONLY);
      dup2(fd, 1);
      execl(perf.c_str(), "perf", "stat", "-x,", "-o", out_file.c_str(), "-e", "raw_syscalls:sys_enter", "-p",
            list.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }
  // The count, or -1 when perf could not count.
  double stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGINT);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    std::string text = rig::read_file(out_);
    size_t at = text.find(",raw_syscalls:sys_enter");
    if (at == std::string::npos) return -1;
    size_t from = text.rfind('\n', at);
    std::string value =
        text.substr(from == std::string::npos ? 0 : from + 1, at - (from == std::string::npos ? 0 : from + 1));
    if (value.find("not counted") != std::string::npos) return 0;
    return std::atof(value.c_str());
  }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

// What one road gave at one number of callers.
struct Figures {
  bool ok = false;
  std::string error;
  double median_us = 0, p99_us = 0;
  double up_mbs = 0, down_mbs = 0;
  std::map<std::string, double> cpu_typing, cpu_bulk;          // ns over the phase
  double kernel_calls = -1, link_calls = -1, host_calls = -1;  // per keystroke
  long kernel_rss_kb = -1, kernel_hwm_kb = -1, kernel_tables_kb = -1;
  long kernel_anon_kb = -1, kernel_file_kb = -1, kernel_shmem_kb = -1;  // VmRSS in its parts
  long kernel_settled_kb = -1;  // VmRSS once the lines have been quiet for a few seconds
  // The largest host node's VmRSS in the door before the keystrokes, right
  // after the bulk, and a few seconds later.
  long host_idle_kb = -1, host_bulk_kb = -1, host_settled_kb = -1;
  long keystrokes = 0;
  double megabytes = 0;  // both ways
};

// The callers' side of one run, the same on both roads. `connect` brings
// caller i to the door's first word; `measure` runs at each phase's edges
// on the main thread.
struct Phases {
  enum Edge { typing_start, typing_end, up_start, up_end, down_start, down_end };
  const char* road = "";  // named in a failure: which road a caller did not get through
  int callers = 0;
  int keys = 0;
  size_t bulk = 0;
  // Caller i at the door, or null with where it stopped in `why`.
  std::function<std::unique_ptr<TelnetCaller>(int, std::string& why)> connect;
  std::function<void(Edge)> measure;

  // False with the reason when a caller did not get through.
  bool run(std::vector<double>& round_trips, double& up_seconds, double& down_seconds, std::string& error) {
    std::barrier sync(callers + 1);
    std::vector<std::vector<double>> times(static_cast<size_t>(callers));
    std::vector<Clock::time_point> up_done(static_cast<size_t>(callers)), down_done(static_cast<size_t>(callers));
    std::atomic<int> failed{0};
    std::mutex error_mutex;
    const std::string up_bytes = letters(bulk);
    auto fail = [&](const std::string& why) {
      std::lock_guard<std::mutex> g(error_mutex);
      if (failed++ == 0) error = why;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        std::string why;
        std::unique_ptr<TelnetCaller> c = connect(i, why);
        bool ok = c != nullptr;
        if (!ok) fail(std::string(road) + ": caller " + std::to_string(i + 1) + " did not reach the door: " + why);
        sync.arrive_and_wait();  // all at the door
        sync.arrive_and_wait();  // typing starts
        for (int k = 0; ok && k < keys; ++k) {
          std::string key(1, static_cast<char>('a' + k % 26));
          auto start = Clock::now();
          if (!c->send(key) || !c->wait_for_bytes(1, 20000) || c->got()[0] != key[0]) {
            fail("caller " + std::to_string(i + 1) + ": keystroke " + std::to_string(k) + " not echoed, got \"" +
                 c->got() + "\"");
            ok = false;
            break;
          }
          times[static_cast<size_t>(i)].push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          c->consume_through(key);  // the last echo may come with the door's next words
        }
        if (ok && !c->wait_for("SINK READY", 20000)) {
          fail("caller " + std::to_string(i + 1) + ": no SINK READY");
          ok = false;
        }
        if (ok) c->take();
        sync.arrive_and_wait();  // typing done
        sync.arrive_and_wait();  // bulk up starts
        if (ok && !(c->send(up_bytes) && c->wait_for("SUNK", 120000))) {
          fail("caller " + std::to_string(i + 1) + ": the door did not take its bytes");
          ok = false;
        }
        up_done[static_cast<size_t>(i)] = Clock::now();
        if (ok) c->take();
        sync.arrive_and_wait();  // bulk up done
        sync.arrive_and_wait();  // bulk down starts
        size_t got = 0;
        if (ok) {
          c->send(" ");
          auto deadline = Clock::now() + std::chrono::seconds(120);
          while (got < bulk && Clock::now() < deadline && c->open()) {
            c->read_some(1000);
            got += c->take().size();
          }
          if (got < bulk) fail("caller " + std::to_string(i + 1) + ": " + std::to_string(got) + " bytes of the door's");
        }
        down_done[static_cast<size_t>(i)] = Clock::now();
        sync.arrive_and_wait();  // bulk down done
        // The key that ends the door waits until the phase is measured: a
        // socat relay ends with its door, and a process that has ended
        // takes its CPU time with it.
        sync.arrive_and_wait();
        if (c) c->send(" ");
      });
    }
    sync.arrive_and_wait();
    if (failed == 0) measure(typing_start);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    measure(typing_end);
    measure(up_start);
    auto up_from = Clock::now();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    measure(up_end);
    measure(down_start);
    auto down_from = Clock::now();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    measure(down_end);
    sync.arrive_and_wait();
    for (auto& t : threads) t.join();
    if (failed) return false;
    for (auto& t : times) round_trips.insert(round_trips.end(), t.begin(), t.end());
    up_seconds = std::chrono::duration<double>(*std::max_element(up_done.begin(), up_done.end()) - up_from).count();
    down_seconds =
        std::chrono::duration<double>(*std::max_element(down_done.begin(), down_done.end()) - down_from).count();
    return true;
  }
};

void fill(Figures& f, const std::vector<double>& trips, double up_s, double down_s, int callers, size_t bulk) {
  f.median_us = median(trips);
  f.p99_us = percentile(trips, 0.99);
  double mb = static_cast<double>(bulk) * callers / 1e6;
  f.up_mbs = mb / up_s;
  f.down_mbs = mb / down_s;
  f.keystrokes = static_cast<long>(trips.size());
  f.megabytes = 2 * mb;
}

// Caller i through the system: logged in as user i+1, through the news and
// the menu to the door; a refused D (another caller took that link first)
// is tried again.
std::unique_ptr<TelnetCaller> system_caller(rig::System& s, int i, std::string& why) {
  auto c = s.log_in(i + 1);
  if (!c) {
    why = "no BBS menu after the login";
    return nullptr;
  }
  // Where it stopped, with the last of what it was shown.
  auto stopped = [&](const char* step) {
    const std::string& g = c->got();
    why = std::string(step) + ", last shown \"" + g.substr(g.size() > 160 ? g.size() - 160 : 0) + "\"";
    return nullptr;
  };
  std::mt19937 random(static_cast<unsigned>(i));
  bool in = false;
  for (int tries = 0; tries < 200 && !in; ++tries) {
    c->send("D");
    if (!c->wait_until(
            [&] {
              const std::string& g = c->got();
              return g.find(ANY_KEY) != std::string::npos || g.find(NOT_AVAILABLE) != std::string::npos ||
                     g.find(IN_USE) != std::string::npos;
            },
            20000))
      return stopped("no answer to D");
    if (c->got().find(ANY_KEY) != std::string::npos) {
      in = true;
      break;
    }
    if (!c->wait_for("Command? ", 20000)) return stopped("no BBS menu after a refused D");
    c->take();
    poll(nullptr, 0, 50 + static_cast<int>(random() % 250));
  }
  if (!in) return stopped("every link refused 200 times");
  c->take();
  c->send(" ");
  if (!c->wait_for(ANY_KEY, 20000)) return stopped("no second any-key");
  c->take();
  c->send(" ");
  if (!c->wait_for("[Command Q=Quit] ", 20000)) return stopped("no host menu");
  c->take();
  c->send("e\r");
  if (!c->wait_for("ECHO READY", 30000)) return stopped("the door did not start");
  c->take();
  return c;
}

long largest_rss_kb(const std::vector<pid_t>& pids) {
  long most = -1;
  for (pid_t p : pids) most = std::max(most, rig::proc_status_kb(p, "VmRSS"));
  return most;
}

Figures run_system(int n, const Args& a) {
  Figures f;
  const int keys = keys_for(a, n);
  const size_t bulk = bulk_for(a, n);
  rig::Options o;
  o.caller_lines = n;
  o.host_lines = n;
  o.users = n;
  o.doors = {{"Scale", "E", "SCALE.SH", door_script(keys, bulk)}};
  rig::System s;
  if (!s.start(o, f.error)) return f;
  std::vector<pid_t> links = s.pids_of("pellomir");
  std::vector<pid_t> hosts = s.pids_of("corvane");
  SyscallCount kernel_count, link_count, host_count;
  CpuSample cpu[6];
  Phases p;
  p.road = "the system";
  p.callers = n;
  p.keys = keys;
  p.bulk = bulk;
  p.connect = [&](int i, std::string& why) { return system_caller(s, i, why); };
  p.measure = [&](Phases::Edge e) {
    if (e == Phases::typing_start) {
      f.host_idle_kb = largest_rss_kb(hosts);
      kernel_count.start({s.kernel_pid()}, s.home() + "/perf-kernel.txt");
      link_count.start(links, s.home() + "/perf-links.txt");
      host_count.start(hosts, s.home() + "/perf-hosts.txt");
      poll(nullptr, 0, 500);  // perf attaches
    }
    cpu[e] = cpu_sample(s.home());
    if (e == Phases::down_end) f.host_bulk_kb = largest_rss_kb(hosts);
    if (e == Phases::typing_end) {
      double k = kernel_count.stop(), l = link_count.stop(), h = host_count.stop();
      double strokes = static_cast<double>(n) * keys;
      f.kernel_calls = k < 0 ? -1 : k / strokes;
      f.link_calls = l < 0 ? -1 : l / strokes;
      f.host_calls = h < 0 ? -1 : h / strokes;
    }
  };
  std::vector<double> trips;
  double up_s = 0, down_s = 0;
  if (!p.run(trips, up_s, down_s, f.error)) return f;
  fill(f, trips, up_s, down_s, n, bulk);
  f.cpu_typing = minus(cpu[Phases::typing_end], cpu[Phases::typing_start]);
  f.cpu_bulk = minus(cpu[Phases::down_end], cpu[Phases::up_start]);
  f.kernel_rss_kb = rig::proc_status_kb(s.kernel_pid(), "VmRSS");
  f.kernel_hwm_kb = rig::proc_status_kb(s.kernel_pid(), "VmHWM");
  f.kernel_anon_kb = rig::proc_status_kb(s.kernel_pid(), "RssAnon");
  f.kernel_file_kb = rig::proc_status_kb(s.kernel_pid(), "RssFile");
  f.kernel_shmem_kb = rig::proc_status_kb(s.kernel_pid(), "RssShmem");
  f.kernel_tables_kb = rig::mapping_rss_kb(s.kernel_pid(), "memfd:bbskernel-tables (deleted)");
  // The kernel gives back the pages of rings read empty every five seconds.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  f.kernel_settled_kb = rig::proc_status_kb(s.kernel_pid(), "VmRSS");
  f.host_settled_kb = largest_rss_kb(hosts);
  f.ok = true;
  return f;
}

// `relays` socat relays in a chain, the last on the door's terminal: three
// stand for the kernel, the link and the host; four match the road, where
// the kernel relays twice (the caller's line to the link, the link to the
// host line).
Figures run_socat(int n, const Args& a, int relays) {
  Figures f;
  const int keys = keys_for(a, n);
  const size_t bulk = bulk_for(a, n);
  std::string socat = find_program("socat");
  if (socat.empty()) {
    f.error = "socat not found";
    return f;
  }
  harness::TempDir dir;
  std::string door = dir.path() + "/SCALE.SH";
  rig::write_file(door, door_script(keys, bulk));
  std::vector<uint16_t> ports;
  for (int i = 0; i < relays; ++i) ports.push_back(harness::free_port());
  auto listen = [](uint16_t p) {
    return "TCP-LISTEN:" + std::to_string(p) + ",bind=127.0.0.1,reuseaddr,fork,nodelay,backlog=512";
  };
  auto dial = [](uint16_t p) { return "TCP:127.0.0.1:" + std::to_string(p) + ",nodelay"; };
  // From the door's end: relay i listens on ports[i] and dials ports[i + 1].
  std::vector<std::vector<std::string>> chain = {
      {socat, listen(ports.back()), "EXEC:/bin/sh " + door + ",pty,setsid,ctty,raw,echo=0"}};
  for (int i = relays - 2; i >= 0; --i) chain.push_back({socat, listen(ports[i]), dial(ports[i + 1])});
  const uint16_t p1 = ports.front();
  std::vector<std::unique_ptr<harness::Child>> started;
  for (auto& argv : chain) {
    auto c = std::make_unique<harness::Child>();
    if (!c->start(argv, dir.path(), dir.path() + "/socat.log", false)) {
      f.error = "socat did not start";
      return f;
    }
    started.push_back(std::move(c));
  }
  pid_t first = started.back()->pid(), last = started.front()->pid();
  SyscallCount first_count, last_count;
  CpuSample cpu[6];
  Phases p;
  p.road = "the socat chain";
  p.callers = n;
  p.keys = keys;
  p.bulk = bulk;
  p.connect = [&](int, std::string& why) -> std::unique_ptr<TelnetCaller> {
    auto c = std::make_unique<TelnetCaller>();
    if (!c->dial(p1, 10000)) {
      why = "no connection";
      return nullptr;
    }
    if (!c->wait_for("ECHO READY", 30000)) {
      why = "the door did not start";
      return nullptr;
    }
    c->take();
    return c;
  };
  p.measure = [&](Phases::Edge e) {
    if (e == Phases::typing_start) {
      std::vector<pid_t> firsts, lasts;
      for (const rig::Process& q : processes_in(dir.path())) {
        if (q.name != "socat") continue;
        pid_t parent = parent_of(q.pid);
        if (parent == first) firsts.push_back(q.pid);
        if (parent == last) lasts.push_back(q.pid);
      }
      first_count.start(firsts, dir.path() + "/perf.txt");
      last_count.start(lasts, dir.path() + "/perf-last.txt");
      poll(nullptr, 0, 500);
    }
    cpu[e] = cpu_sample(dir.path());
    if (e == Phases::typing_end) {
      double k = first_count.stop(), h = last_count.stop();
      f.kernel_calls = k < 0 ? -1 : k / (static_cast<double>(n) * keys);
      f.host_calls = h < 0 ? -1 : h / (static_cast<double>(n) * keys);
    }
  };
  std::vector<double> trips;
  double up_s = 0, down_s = 0;
  bool ok = p.run(trips, up_s, down_s, f.error);
  for (auto& r : started) r->stop();
  // The forked relays and doors end with their connections.
  for (int i = 0; i < 100 && !processes_in(dir.path()).empty(); ++i) poll(nullptr, 0, 20);
  if (!ok) return f;
  fill(f, trips, up_s, down_s, n, bulk);
  f.cpu_typing = minus(cpu[Phases::typing_end], cpu[Phases::typing_start]);
  f.cpu_bulk = minus(cpu[Phases::down_end], cpu[Phases::up_start]);
  f.ok = true;
  return f;
}

// Everything but the door: the programs standing on the road.
double total(const std::map<std::string, double>& m) {
  double t = 0;
  for (auto& [k, v] : m)
    if (k != "door") t += v;
  return t;
}
double of(const std::map<std::string, double>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// The figures of one run that are read as ratios to socat's: name, ours,
// the three-relay chain's, the matched four-relay chain's.
struct Row {
  const char* name;
  double ours, three, four;
};
std::vector<Row> rows(const Figures& o, const Figures& s3, const Figures& s4) {
  double ks = static_cast<double>(o.keystrokes), mb = o.megabytes;
  double ks3 = static_cast<double>(s3.keystrokes), mb3 = s3.megabytes;
  double ks4 = static_cast<double>(s4.keystrokes), mb4 = s4.megabytes;
  return {
      {"keystroke median (us)", o.median_us, s3.median_us, s4.median_us},
      {"keystroke p99 (us)", o.p99_us, s3.p99_us, s4.p99_us},
      {"bulk caller->door (MB/s)", o.up_mbs, s3.up_mbs, s4.up_mbs},
      {"bulk door->caller (MB/s)", o.down_mbs, s3.down_mbs, s4.down_mbs},
      {"road CPU per keystroke (us)", total(o.cpu_typing) / ks / 1e3, total(s3.cpu_typing) / ks3 / 1e3,
       total(s4.cpu_typing) / ks4 / 1e3},
      {"road CPU per MB (ms)", total(o.cpu_bulk) / mb / 1e6, total(s3.cpu_bulk) / mb3 / 1e6,
       total(s4.cpu_bulk) / mb4 / 1e6},
      {"kernel CPU per 1000 keystrokes (ms)", of(o.cpu_typing, "bbskernel") / ks / 1e3, 0, 0},
      {"kernel calls per keystroke (socat: first relay)", o.kernel_calls, s3.kernel_calls, s4.kernel_calls},
      {"link calls per keystroke", o.link_calls, 0, 0},
      {"host calls per keystroke (socat: pty relay)", o.host_calls, s3.host_calls, s4.host_calls},
  };
}

void report(int n, const Figures& ours, const Figures& s3, const Figures& s4) {
  std::printf("callers %d (%ld keystrokes, %.1f MB each way)\n", n, ours.keystrokes, ours.megabytes / 2);
  for (const Row& r : rows(ours, s3, s4)) {
    if (r.three == 0 && r.four == 0)
      std::printf("  %-48s %9.1f\n", r.name, r.ours);
    else
      std::printf("  %-48s %9.1f   socat x3 %9.1f (x%.2f)   socat x4 %9.1f (x%.2f)\n", r.name, r.ours, r.three,
                  ratio(r.ours, r.three), r.four, ratio(r.ours, r.four));
  }
  double ks = static_cast<double>(ours.keystrokes), mb = ours.megabytes;
  std::printf("  CPU per keystroke (us): kernel %.1f  link %.1f  host %.1f  door %.1f\n",
              of(ours.cpu_typing, "bbskernel") / ks / 1e3, of(ours.cpu_typing, "pellomir") / ks / 1e3,
              of(ours.cpu_typing, "corvane") / ks / 1e3, of(ours.cpu_typing, "door") / ks / 1e3);
  std::printf("  CPU per MB (ms):        kernel %.1f  link %.1f  host %.1f  door %.1f\n",
              of(ours.cpu_bulk, "bbskernel") / mb / 1e6, of(ours.cpu_bulk, "pellomir") / mb / 1e6,
              of(ours.cpu_bulk, "corvane") / mb / 1e6, of(ours.cpu_bulk, "door") / mb / 1e6);
  if (ours.kernel_calls < 0) std::printf("  system calls: not counted (perf stat cannot count here)\n");
  std::printf(
      "  kernel memory after traffic on all %d lines: VmRSS %ld kB (heap and stacks %ld, files %ld, shared %ld),"
      " VmHWM %ld kB, tables resident %ld kB; 6 s later VmRSS %ld kB\n",
      2 * n, ours.kernel_rss_kb, ours.kernel_anon_kb, ours.kernel_file_kb, ours.kernel_shmem_kb, ours.kernel_hwm_kb,
      ours.kernel_tables_kb, ours.kernel_settled_kb);
  std::printf("  largest host node VmRSS: in the door %ld kB, after the bulk %ld kB, 6 s later %ld kB\n",
              ours.host_idle_kb, ours.host_bulk_kb, ours.host_settled_kb);
  std::fflush(stdout);
}

// Over the repetitions at one number of callers: each figure's median and
// spread, ours and as ratios to both chains.
void summarise(int n, const std::vector<std::vector<Row>>& runs) {
  if (runs.empty()) return;
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    if (v.size() == 1)
      std::snprintf(text, sizeof text, "%.2f", v[0]);
    else
      std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", v[v.size() / 2], v.front(), v.back());
    return std::string(text);
  };
  std::printf("\ncallers %d over %zu runs: median (lowest-highest)\n", n, runs.size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    std::vector<double> ours, r3, r4;
    for (const auto& run : runs) {
      ours.push_back(run[i].ours);
      r3.push_back(ratio(run[i].ours, run[i].three));
      r4.push_back(ratio(run[i].ours, run[i].four));
    }
    if (runs[0][i].three == 0 && runs[0][i].four == 0)
      std::printf("  %-48s %s\n", runs[0][i].name, spread(ours).c_str());
    else
      std::printf("  %-48s %s   to socat x3: %s   to socat x4: %s\n", runs[0][i].name, spread(ours).c_str(),
                  spread(r3).c_str(), spread(r4).c_str());
  }
  std::fflush(stdout);
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (k == "--callers") {
      a.counts.clear();
      std::string v = value();
      for (size_t at = 0; at < v.size();) {
        size_t comma = v.find(',', at);
        if (comma == std::string::npos) comma = v.size();
        int c = std::atoi(v.substr(at, comma - at).c_str());
        if (c > 0) a.counts.push_back(c);
        at = comma + 1;
      }
    } else if (k == "--keys") {
      a.keys = std::atoi(value().c_str());
    } else if (k == "--bulk") {
      a.bulk = static_cast<size_t>(std::atoll(value().c_str()));
    } else if (k == "--reps") {
      a.reps = std::max(1, std::atoi(value().c_str()));
    }  // anything else (the benchmark runner's flags) is not ours
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Args a = parse(argc, argv);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  int status = 0;
  std::vector<std::pair<int, std::vector<std::vector<Row>>>> all;
  for (int n : a.counts) {
    std::vector<std::vector<Row>> runs;
    for (int r = 0; r < a.reps; ++r) {
      Figures three = run_socat(n, a, 3);
      Figures four = run_socat(n, a, 4);
      Figures ours = run_system(n, a);
      const Figures* failed = !ours.ok ? &ours : !three.ok ? &three : !four.ok ? &four : nullptr;
      if (failed) {
        std::printf("callers %d: %s\n", n, failed->error.c_str());
        status = 1;
        continue;
      }
      report(n, ours, three, four);
      runs.push_back(rows(ours, three, four));
    }
    all.emplace_back(n, std::move(runs));
  }
  for (const auto& [n, runs] : all) summarise(n, runs);
  return status;
}
