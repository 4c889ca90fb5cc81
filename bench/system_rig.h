// The whole system on loopback for the whole-system benchmarks and the
// load run, laid out as scripts/start.sh lays it: a temporary home with the
// example data directory, two corvane nodes sharing it (/D), the real
// bbskernel with its caller lines and two host lines cabled to the nodes,
// and a link loaded on each host line by tarnwick. Users are put into the
// kernel's database beforehand (with the cheapest password hash, so that a
// hundred logins at once measure the system and not the hash), and doors
// of the benchmark's own can be added to GAMES.DAT.
//
// Every wait has a deadline; nothing here judges a time.
#pragma once
#include <dirent.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "kernel/front/users.h"
#include "records/game_record.h"
#include "tests/link/kernel_harness.h"

namespace rig {

using harness::Child;
using harness::Clock;
using harness::TelnetCaller;
using harness::TempDir;

// A door of the benchmark: a shell script in the data directory's doors/
// and its Game record, put after the example games.
struct Door {
  std::string title;
  std::string command;
  std::string file;
  std::string script;
  int lock = 0;
};

struct Options {
  int caller_lines = 4;
  int host_lines = 2;  // one corvane node and one link each
  int users = 4;       // "Caller 1" ... with password "secret<n>"
  std::vector<Door> doors;
  int minutes = 60;
  std::string kernel_trace_dir;  // the kernel's line traces go here when set
};

inline std::string user_name(int n) { return "Caller " + std::to_string(n); }
inline std::string user_password(int n) { return "secret" + std::to_string(n); }

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool write_file(const std::string& path, const std::string& bytes, bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f << bytes;
  return static_cast<bool>(f);
}

// One field of /proc/PID/status ("VmHWM" ...) in kB; -1 when missing.
inline long proc_status_kb(pid_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Resident kilobytes of the process's mappings of one file (its smaps
// entries whose path ends with the given name); -1 when unreadable.
inline long mapping_rss_kb(pid_t pid, const std::string& file_name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
  if (!f) return -1;
  std::string line;
  bool inside = false;
  long total = 0;
  while (std::getline(f, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') < line.find(':')) {
      inside = line.size() >= file_name.size() + 1 &&
               line.compare(line.size() - file_name.size() - 1, std::string::npos, "/" + file_name) == 0;
    } else if (inside && line.compare(0, 4, "Rss:") == 0) {
      total += std::stol(line.substr(4));
    }
  }
  return total;
}

// Nanoseconds a process has run, all its threads (schedstat's first field:
// exact, where /proc/PID/stat counts 10 ms ticks); -1 without schedstat.
inline double cpu_ns(pid_t pid) {
  double total = 0;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return -1;
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string text = read_file("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/schedstat");
    if (text.empty()) continue;
    total += std::atof(text.c_str());
    any = true;
  }
  closedir(d);
  return any ? total : -1;
}

inline int descriptor_count(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

struct Process {
  pid_t pid;
  std::string name;     // its comm
  std::string command;  // its command line, blanks between the words
};

class System {
 public:
  System() = default;
  ~System() { stop(); }
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  bool start(const Options& o, std::string& error) {
    options_ = o;
    home_ = home_dir_.path();
    // A host running as root runs its doors as another account, which must
    // pass through the home to reach them.
    chmod(home_.c_str(), 0711);
    data_ = home_ + "/data";
    std::error_code ec;
    std::filesystem::copy(std::string(CORVANE_SOURCE_DIR) + "/examples/data", data_,
                          std::filesystem::copy_options::recursive, ec);
    if (ec) return fail(error, "cannot lay out the data directory: " + ec.message());
    for (int n = 1; n <= o.host_lines; ++n)
      std::filesystem::create_directories(data_ + "/NODE" + std::to_string(n), ec);
    for (const Door& d : o.doors) {
      std::string path = data_ + "/doors/" + d.file;
      if (!write_file(path, d.script)) return fail(error, "cannot write " + path);
      chmod(path.c_str(), 0755);
      records::GameRecord g{};
      std::snprintf(g.title, sizeof g.title, "%s", d.title.c_str());
      std::snprintf(g.command, sizeof g.command, "%s", d.command.c_str());
      g.drop_type = 2;
      g.menu_set = 1;
      g.lock = static_cast<int16_t>(d.lock);
      std::snprintf(g.filename, sizeof g.filename, "%s", d.file.c_str());
      write_file(data_ + "/GAMES.DAT", std::string(reinterpret_cast<const char*>(&g), sizeof g), true);
    }
    if (!add_users(o.users, error)) return false;

    // The doors are found through PATH, as start.sh sets it for the hosts
    // (a child's environment is this one's plus what start adds, so PATH
    // itself is changed here).
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (data_ + "/doors:" + path).c_str(), 1);
    for (int n = 1; n <= o.host_lines; ++n) {
      // A port just released may be handed out again: each host its own.
      uint16_t port = harness::free_port();
      for (int tries = 0; tries < 50 && std::count(host_ports_.begin(), host_ports_.end(), port); ++tries)
        port = harness::free_port();
      host_ports_.push_back(port);
      std::vector<std::string> env = {"CORVANE_COM1=tcp:127.0.0.1:" + std::to_string(port)};
      auto node = std::make_unique<Child>();
      if (!node->start({harness::bin_dir() + "/corvane", "/C1", "/B38400", "/N" + std::to_string(n), "/D"}, data_,
                       home_ + "/node" + std::to_string(n) + ".log", false, env))
        return fail(error, "corvane did not start");
      nodes_.push_back(std::move(node));
    }
    setenv("PATH", path.c_str(), 1);
    // The hosts listen once they run; the kernel dials until they do.
    std::vector<std::string> argv = {harness::bin_dir() + "/bbskernel", "--lines",
                                     std::to_string(o.caller_lines + o.host_lines), "--telnet", "127.0.0.1:0",
                                     "--programs", harness::bin_dir(), "--users", home_ + "/users.db", "--minutes",
                                     std::to_string(o.minutes),
                                     // Every caller comes from loopback.
                                     "--per-address", "0"};
    for (int n = 0; n < o.host_lines; ++n) {
      std::string line = std::to_string(o.caller_lines + n);
      argv.insert(argv.end(), {"--host-line", line + "=tcp:127.0.0.1:" + std::to_string(host_ports_[n])});
      argv.insert(argv.end(), {"--autoexec", "TARNWICK.EXE /L /C" + line + " /D"});
    }
    if (!o.kernel_trace_dir.empty()) {
      argv.push_back("--trace");
      argv.push_back(o.kernel_trace_dir);
    }
    if (!kernel_.start(argv, data_, home_ + "/kernel.log", true)) return fail(error, "bbskernel did not start");
    telnet_port_ = kernel_.listening_port(harness::TELNET_LISTENING, 20000);
    if (telnet_port_ == 0) return fail(error, "bbskernel did not listen for telnet");
    if (!wait_log_count("Pellomire v1.7 active on line", static_cast<size_t>(o.host_lines), 20000 + 200 * o.host_lines))
      return fail(error, "the links did not come up");
    for (uint16_t port : host_ports_)
      if (!wait_log_count("cable to 127.0.0.1:" + std::to_string(port) + " up", 1, 20000))
        return fail(error, "a cable did not come up");
    started_ = true;
    return true;
  }

  // Stops the kernel (as the sysop's Ctrl-C does) and then the hosts; the
  // kernel's exit status, or -1 when it could not be had.
  int stop() {
    if (!started_) return -1;
    started_ = false;
    int status = -1;
    pid_t pid = kernel_.pid();
    if (pid > 0 && kill(pid, SIGTERM) == 0) {
      auto deadline = Clock::now() + std::chrono::seconds(10);
      int st = 0;
      while (waitpid(pid, &st, WNOHANG) == 0 && Clock::now() < deadline) poll(nullptr, 0, 20);
      if (Clock::now() < deadline) status = st;
    }
    kernel_.stop();
    for (auto& n : nodes_) n->stop();
    return status;
  }

  uint16_t telnet_port() const { return telnet_port_; }
  const std::string& home() const { return home_; }
  const std::string& data() const { return data_; }
  pid_t kernel_pid() const { return kernel_.pid(); }
  pid_t node_pid(int i) const { return nodes_[static_cast<size_t>(i)]->pid(); }
  int node_count() const { return static_cast<int>(nodes_.size()); }
  std::string log() const { return kernel_.output(); }
  bool sysop(const std::string& command) { return kernel_.write_input(command + "\n"); }
  bool wait_log_count(const std::string& text, size_t n, int wait_ms = harness::DEFAULT_WAIT_MS) const {
    return kernel_.wait_output_count(text, n, wait_ms);
  }
  static size_t count(const std::string& hay, const std::string& needle) { return harness::count(hay, needle); }

  // Every process working in the home: the kernel, its tasks, the hosts
  // and what they run.
  std::vector<Process> processes() const {
    std::vector<Process> found;
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::string dir = std::string("/proc/") + e->d_name;
      std::error_code ec;
      std::string cwd = std::filesystem::read_symlink(dir + "/cwd", ec).string();
      if (ec || (cwd != home_ && cwd.compare(0, home_.size() + 1, home_ + "/") != 0)) continue;
      Process p{static_cast<pid_t>(std::stol(e->d_name)), read_file(dir + "/comm"), read_file(dir + "/cmdline")};
      if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
      for (char& c : p.command)
        if (c == '\0') c = ' ';
      found.push_back(p);
    }
    closedir(d);
    return found;
  }
  std::vector<pid_t> pids_of(const std::string& name) const {
    std::vector<pid_t> out;
    for (const Process& p : processes())
      if (p.name == name) out.push_back(p.pid);
    return out;
  }
  // The names running, sorted.
  std::vector<std::string> process_names() const {
    std::vector<std::string> out;
    for (const Process& p : processes()) out.push_back(p.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits until only the kernel, the hosts and the two links run.
  bool wait_at_rest(int wait_ms = 15000) const {
    std::vector<std::string> rest = {"bbskernel"};
    rest.insert(rest.end(), static_cast<size_t>(options_.host_lines), "corvane");
    rest.insert(rest.end(), static_cast<size_t>(options_.host_lines), "pellomir");
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (process_names() == rest) return true;
      if (Clock::now() >= deadline) return false;
      poll(nullptr, 0, 50);
    }
  }

  // A caller logged in as user n, at the BBS menu; null on failure.
  std::unique_ptr<TelnetCaller> log_in(int n) {
    auto c = std::make_unique<TelnetCaller>();
    if (!c->dial(telnet_port_) || !c->wait_for("Name: ")) return nullptr;
    c->type_line(user_name(n));
    if (!c->wait_for("Password: ")) return nullptr;
    c->type_line(user_password(n));
    if (!c->wait_for("Command? ")) return nullptr;
    c->take();
    return c;
  }

  // From the BBS menu to the host's prompt: D, the news and the menu screen
  // (a key after each).
  static bool to_host_prompt(TelnetCaller& c) {
    c.send("D");
    if (!c.wait_for("Press the any key to continue....")) return false;
    c.take();
    c.send(" ");
    if (!c.wait_for("Press the any key to continue....")) return false;
    c.take();
    c.send(" ");
    if (!c.wait_for("[Command Q=Quit] ")) return false;
    c.take();
    return true;
  }

 private:
  static bool fail(std::string& error, const std::string& why) {
    error = why;
    return false;
  }

  bool add_users(int n, std::string& error) {
    if (n <= 0) return true;
    if (sodium_init() < 0) return fail(error, "libsodium did not start");
    if (!kernel::users_open(home_ + "/users.db", error)) return false;
    bool ok = true;
    for (int i = 1; i <= n && ok; ++i) {
      std::string password = user_password(i);
      char hash[crypto_pwhash_STRBYTES];
      ok = crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                             crypto_pwhash_MEMLIMIT_MIN) == 0;
      kernel::UserRow row;
      row.name = user_name(i);
      row.hash = hash;
      row.realname = row.name;
      row.city = "Springfield";
      row.state = "IL";
      row.phone = "555-0100";
      row.birthdate = 29387;
      row.ansi = 0;  // plain prompts: no colour codes inside them
      row.charset = 1;
      ok = ok && kernel::user_insert(row);
    }
    kernel::users_close();
    if (!ok) error = "cannot store the users";
    return ok;
  }

  Options options_;
  TempDir home_dir_;
  std::string home_, data_;
  std::vector<uint16_t> host_ports_;
  std::vector<std::unique_ptr<Child>> nodes_;
  Child kernel_;
  uint16_t telnet_port_ = 0;
  bool started_ = false;
};

}  // namespace rig
