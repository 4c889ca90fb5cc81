// corvane-run - runs the whole system one corvane.conf describes, in the
// foreground, and keeps it running (supervisor.h).
//
//   corvane-run [--check] [--node-screen N=PATH]... [--pid-file FILE] [--hangup-stops] CONFIG
//
// --check reads the configuration as a start would, says what is wrong
// and starts nothing. --node-screen gives node N's screen a terminal (a
// window: its keyboard is the node's too, and Enter in it starts the node
// again) or a file. --hangup-stops makes SIGHUP stop everything, as the
// hang-up of the terminal it runs in (make start's windows); otherwise
// SIGHUP reads the configuration again. Bad input gives one line naming the file and the line,
// and status 2 (1 when the system cannot be laid or a port is in use).
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/fd.h"
#include "tools/corvane_run/kernel_config.h"
#include "tools/corvane_run/listeners.h"
#include "tools/corvane_run/privileges.h"
#include "tools/corvane_run/run_config.h"
#include "tools/corvane_run/supervisor.h"
#include "tools/corvane_run/working_directory.h"

extern char** environ;

namespace {

using namespace corvane_run;

int fail(const std::string& why, int status) {
  std::fprintf(stderr, "corvane-run: %s\n", why.c_str());
  return status;
}

std::string own_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The environment, with the given names set (an empty value: removed).
std::vector<std::string> environment_with(const std::map<std::string, std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (set.count(name) || name.rfind("CORVANE_COM", 0) == 0) continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : set)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

struct Options {
  bool check = false;
  bool hangup_stops = false;
  std::map<int, std::string> screens;
  std::string pid_file;
  std::string config;
};

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--check") {
      o.check = true;
    } else if (arg == "--hangup-stops") {
      o.hangup_stops = true;
    } else if ((arg == "--node-screen" || arg == "--pid-file") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--pid-file") {
        o.pid_file = value;
        continue;
      }
      size_t eq = value.find('=');
      int n = eq == std::string::npos ? 0 : std::atoi(value.substr(0, eq).c_str());
      if (n <= 0 || eq + 1 >= value.size()) {
        error = "--node-screen " + value + ": N=PATH";
        return false;
      }
      o.screens[n] = value.substr(eq + 1);
    } else if (arg[0] != '-' && o.config.empty()) {
      o.config = arg;
    } else {
      error = "unexpected argument " + arg;
      return false;
    }
  }
  if (o.config.empty()) {
    error = "usage: corvane-run [--check] [--node-screen N=PATH]... [--pid-file FILE] [--hangup-stops] CONFIG";
    return false;
  }
  return true;
}

// Reads and checks a configuration: false with the line to say.
bool load(const std::string& path, RunConfig& c, std::string& error) {
  return read_run_config(path, c, error) && assign_host_lines(c, error);
}

std::vector<PartPlan> parts_of(const RunConfig& c, const RunAs& who, const std::string& bin, const Options& o,
                               int telnet_fd, int rlogin_fd) {
  // The hosts run their doors as this user. Run as root (allow-root), the
  // hosts still never run a door as root: they pick the door account
  // themselves (corvane where it exists, else nobody).
  std::map<std::string, std::string> base;
  if (who.uid != 0) base["CORVANE_USER"] = who.name;
  if (who.change) {
    base["HOME"] = who.home;
    base["USER"] = who.name;
    base["LOGNAME"] = who.name;
  }
  std::vector<PartPlan> parts;
  PartPlan kernel;
  kernel.name = "kernel";
  kernel.kernel = true;
  kernel.argv = {bin + "/bbskernel", "--config", c.home + "/run/kernel.conf"};
  kernel.env = environment_with(base);
  kernel.cwd = c.home;
  kernel.stdin_fd = STDIN_FILENO;
  kernel.pass.push_back({telnet_fd, TELNET_FD});
  if (rlogin_fd >= 0) kernel.pass.push_back({rlogin_fd, RLOGIN_FD});
  if (c.log_files) kernel.log_file = c.home + "/kernel.log";
  parts.push_back(kernel);
  const char* path = std::getenv("PATH");
  for (const NodeConfig& n : c.nodes) {
    std::map<std::string, std::string> env = base;
    env["PATH"] = c.data_path() + "/doors:" + bin + ":" + (path ? path : "/usr/bin:/bin");
    env["CORVANE_COM1"] = n.cable;
    env["CORVANE_COM1_PEER"] = n.peer;
    env["CORVANE_COM1_SECRET"] = n.secret;
    PartPlan node;
    node.name = "node" + std::to_string(n.number);
    node.node = n.number;
    node.argv = {bin + "/corvane", "/C1", "/B" + std::to_string(n.baud), "/N" + std::to_string(n.number), "/D"};
    node.env = environment_with(env);
    node.cwd = c.data_path();
    if (auto it = o.screens.find(n.number); it != o.screens.end()) node.screen = it->second;
    if (c.log_files) node.log_file = c.home + "/" + node.name + ".log";
    node.state_file = c.data_path() + "/NODE" + std::to_string(n.number) + "/CORVANE.STA";
    parts.push_back(node);
  }
  return parts;
}

// Both ends of every cable are this system's own (the kernel dials, a node
// listens), so a tcp: cable given no secret gets a fresh one at each start:
// no other local user can then plug into a node's port and speak for the
// BBS. It reaches the kernel in its owner-only config file and the node in
// its environment, which the host wipes once read.
bool make_cable_secrets(RunConfig& c, std::string& error) {
  for (NodeConfig& n : c.nodes) {
    if (!n.secret.empty() || n.cable.rfind("tcp:", 0) != 0) continue;
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      error = std::string("cannot make a cable secret: ") + strerror(errno);
      return false;
    }
    static const char HEX[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
      n.secret += HEX[b >> 4];
      n.secret += HEX[b & 15];
    }
    n.made_secret = true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o;
  std::string error;
  if (!parse_options(argc, argv, o, error)) return fail(error, 2);
  RunConfig c;
  if (!load(o.config, c, error)) return fail(error, 2);
  std::string bin = own_directory();
  std::string examples = c.examples.empty() ? bin + "/../share/corvane/data" : c.examples;
  if (!c.examples.empty() && examples[0] != '/') examples = c.home + "/" + examples;
  RunAs who;
  int status = 0;
  if (!decide_user(c, who, error, status)) return fail(error, status);

  auto at = [&](int line) { return line > 0 ? c.path + ":" + std::to_string(line) : c.path; };
  platform::Fd telnet, rlogin;
  if (!o.check) {
    std::string why;
    if (!make_cable_secrets(c, why)) return fail(why, 1);
    telnet = listen_on(c.telnet, why);
    if (!telnet) return fail(at(c.telnet_line) + ": telnet " + c.telnet + ": " + why, 1);
    if (!c.rlogin.empty()) {
      rlogin = listen_on(c.rlogin, why);
      if (!rlogin) return fail(at(c.rlogin_line) + ": rlogin " + c.rlogin + ": " + why, 1);
    }
    if (!make_home(c, who, error)) return fail(error, 1);
  }
  if (!become(who, error)) return fail(error, 1);
  if (o.check) {
    char temporary[] = "/tmp/corvane-run-check.XXXXXX";
    platform::Fd made(mkstemp(temporary));
    if (!made) return fail(std::string("cannot make a file to check the kernel's settings in: ") + strerror(errno), 1);
    made.close();
    bool ok = write_and_check_kernel_config(c, bin + "/bbskernel", temporary, error);
    unlink(temporary);
    if (!ok) return fail(error, 2);
    std::printf("%s: good (%zu node(s) on lines of %d, running as %s)\n", c.path.c_str(), c.nodes.size(),
                c.line_count(), who.name.c_str());
    return 0;
  }
  std::string laid;
  // run/ first: the kernel's settings are checked there before anything
  // else is laid.
  if (!check_home(c, error)) return fail(error, 1);
  if (!write_and_check_kernel_config(c, bin + "/bbskernel", c.home + "/run/kernel.conf", error)) return fail(error, 2);
  for (const NodeConfig& n : c.nodes) {
    std::string why;
    if (!cable_port_free(n.cable, why))
      return fail(at(n.source_line) + ": node " + std::to_string(n.number) + ": cable " + n.cable + ": " + why, 1);
  }
  if (!lay_home(c, examples, laid, error)) return fail(error, 1);

  prctl(PR_SET_CHILD_SUBREAPER, 1);
  Supervisor supervisor;
  if (!laid.empty()) supervisor.say(laid);
  if (geteuid() != 0 && who.change == false && c.user_line > 0 && who.name != c.user)
    supervisor.say("started as " + who.name + ", not root: runs as " + who.name + " (user " + c.user +
                   " is taken only when started as root)");
  supervisor.say("running as " + who.name + " from " + c.path + " in " + c.home);
  for (PartPlan& p : parts_of(c, who, bin, o, telnet.get(), rlogin.get())) supervisor.add(std::move(p));
  supervisor.hangup_stops = o.hangup_stops;
  supervisor.on_reload = [&]() {
    RunConfig fresh;
    std::string why;
    if (!load(o.config, fresh, why)) {
      supervisor.say("SIGHUP: nothing changed: " + why);
      return;
    }
    auto keep = [&](bool changed, const char* what) {
      if (changed) supervisor.say(std::string("SIGHUP: ") + what + " changed: takes a restart of corvane-run");
    };
    bool nodes_changed = fresh.nodes.size() != c.nodes.size();
    for (size_t i = 0; !nodes_changed && i < c.nodes.size(); ++i) {
      const NodeConfig &a = fresh.nodes[i], &b = c.nodes[i];
      nodes_changed = a.number != b.number || a.cable != b.cable || a.bbs_end != b.bbs_end || a.line != b.line ||
                      a.peer != b.peer || a.secret != (b.made_secret ? "" : b.secret) || a.baud != b.baud;
    }
    keep(nodes_changed, "the nodes");
    keep(fresh.telnet != c.telnet, "telnet");
    keep(fresh.rlogin != c.rlogin, "rlogin");
    keep(fresh.line_count() != c.line_count(), "lines");
    keep(fresh.home != c.home || fresh.data != c.data, "home or data");
    keep(fresh.user != c.user || fresh.allow_root != c.allow_root, "user");
    fresh.nodes = c.nodes;
    fresh.telnet = c.telnet;
    fresh.rlogin = c.rlogin;
    fresh.lines = c.line_count();
    fresh.home = c.home;
    fresh.data = c.data;
    if (!write_and_check_kernel_config(fresh, bin + "/bbskernel", c.home + "/run/kernel.conf", why)) {
      supervisor.say("SIGHUP: nothing changed: " + why);
      // The kernel's file as it was: the one it reads at its next start.
      write_and_check_kernel_config(c, bin + "/bbskernel", c.home + "/run/kernel.conf", why);
      return;
    }
    c = fresh;
    supervisor.say("SIGHUP: " + o.config + " read again; the kernel reads its settings again");
    supervisor.signal_kernel(SIGHUP);
  };
  if (!o.pid_file.empty()) {
    if (FILE* f = std::fopen(o.pid_file.c_str(), "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  int result = supervisor.run();
  if (!o.pid_file.empty()) unlink(o.pid_file.c_str());
  return result;
}
