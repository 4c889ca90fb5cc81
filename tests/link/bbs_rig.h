// A whole BBS on loopback for the integration tests and the benchmark: the
// real bbskernel with its telnet listener on a port of its own choosing, host lines cabled
// to test hosts, users put into its database beforehand, its shared tables
// mapped so a test can read the Line table, and sysop commands on its
// standard input.
#pragma once
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "bbs/shared_tables.h"
#include "kernel/front/users.h"
#include "tests/link/kernel_harness.h"

namespace harness {

struct TestUser {
  std::string name = "Ann Smith";
  std::string password = "secret1";
  std::string realname = "Ann Q. Smith";
  std::string city = "Springfield";
  std::string state = "OR";
  std::string phone = "555-1234";
  uint16_t birthdate = 29387;  // 15 June 1980
  int ansi = 1;
  int level = 55;
  uint32_t logons = 41;
  uint16_t last_logon = 43801;      // 2 December 2019
  uint16_t last_logon_time = 1157;  // 9:05
  int32_t credits = -12;
  uint32_t flags = 0x10;
  int sex = 1;
  int screenlines = 25;
  int linelength = 79;
  int64_t id = 0;  // set when stored
};

class BbsRig {
 public:
  // Lines 0 .. lines-1; each of host_lines is cabled to its own test host.
  BbsRig(int lines, std::vector<int> host_lines) : lines_(lines), host_lines_(std::move(host_lines)) {
    for (size_t i = 0; i < host_lines_.size(); ++i) hosts_.push_back(std::make_unique<CableHost>());
  }
  ~BbsRig() {
    kernel_.stop();
    bbs::unmap_shared_tables(tables_);
  }

  // Stores a user in the kernel's database; call before start.
  bool add_user(TestUser& u) {
    if (sodium_init() < 0) return false;
    std::string error;
    if (!kernel::users_open(users_path(), error)) return false;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, u.password.c_str(), u.password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0) {
      kernel::users_close();
      return false;
    }
    kernel::UserRow row;
    row.name = u.name;
    row.hash = hash;
    row.realname = u.realname;
    row.city = u.city;
    row.state = u.state;
    row.phone = u.phone;
    row.birthdate = u.birthdate;
    row.ansi = u.ansi;
    row.level = u.level;
    row.logons = u.logons;
    row.last_logon = u.last_logon;
    row.last_logon_time = u.last_logon_time;
    row.credits = u.credits;
    row.flags = u.flags;
    row.sex = u.sex;
    row.screenlines = u.screenlines;
    row.linelength = u.linelength;
    bool ok = kernel::user_insert(row);
    u.id = row.id;
    kernel::users_close();
    return ok;
  }

  // Starts the kernel; each autoexec command runs at its start.
  bool start(const std::vector<std::string>& autoexec, int minutes = 60) {
    std::vector<std::string> argv = {bin_dir() + "/bbskernel",
                                     "--lines",
                                     std::to_string(lines_),
                                     "--telnet",
                                     "127.0.0.1:0",
                                     "--programs",
                                     bin_dir(),
                                     "--users",
                                     users_path(),
                                     "--tables",
                                     dir_.path() + "/tables",
                                     "--minutes",
                                     std::to_string(minutes)};
    for (size_t i = 0; i < host_lines_.size(); ++i) {
      argv.push_back("--host-line");
      argv.push_back(std::to_string(host_lines_[i]) + "=" + hosts_[i]->address());
    }
    for (const auto& a : autoexec) {
      argv.push_back("--autoexec");
      argv.push_back(a);
    }
    if (!kernel_.start(argv, dir_.path(), dir_.path() + "/kernel.log", true)) return false;
    telnet_port_ = kernel_.listening_port(TELNET_LISTENING);
    if (telnet_port_ == 0) return false;
    for (auto& h : hosts_)
      if (!h->accept_cable()) return false;
    // The kernel says where its tables are once they exist.
    if (!kernel_.wait_output("tables in ")) return false;
    return bbs::map_shared_tables(dir_.path() + "/tables", tables_);
  }

  CableHost& host(size_t i = 0) { return *hosts_[i]; }
  const std::string& dir() const { return dir_.path(); }
  uint16_t telnet_port() const { return telnet_port_; }
  std::string log() const { return kernel_.output(); }
  bool wait_log(const std::string& text, int wait_ms = DEFAULT_WAIT_MS) const {
    return kernel_.wait_output(text, wait_ms);
  }
  // Waits until the log holds the text `n` times.
  bool wait_log_count(const std::string& text, size_t n, int wait_ms = DEFAULT_WAIT_MS) const {
    return kernel_.wait_output_count(text, n, wait_ms);
  }
  static size_t count(const std::string& hay, const std::string& needle) { return harness::count(hay, needle); }
  bool sysop(const std::string& command) { return kernel_.write_input(command + "\n"); }

  bbs::LineRecord& record(int line) { return tables_.lines()[line]; }
  bbs::UserRecord& user_record(int line) { return tables_.users()[line]; }
  std::string activity(int line) {
    const bbs::LineRecord& r = record(line);
    return std::string(r.activity, strnlen(r.activity, sizeof r.activity));
  }
  // Waits until the line's record shows a resident link that is free.
  bool wait_link_free(int line, int wait_ms = DEFAULT_WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      const bbs::LineRecord& r = record(line);
      if (r.status.get() == 26 && activity(line) == "Pellmir" && r.availability() == 'A') return true;
      if (Clock::now() >= deadline) return false;
      poll(nullptr, 0, 10);
    }
  }

  // A caller who dials in and logs in as the user; null on failure.
  std::unique_ptr<TelnetCaller> log_in(const TestUser& u) {
    auto c = std::make_unique<TelnetCaller>();
    if (!c->dial(telnet_port_) || !c->wait_for("Name: ")) return nullptr;
    c->type_line(u.name);
    if (!c->wait_for("Password: ")) return nullptr;
    c->type_line(u.password);
    if (!c->wait_for("Command? ")) return nullptr;
    c->take();
    return c;
  }
  // At the menu: D for the door games, up to the link's greeting.
  static bool enter_doors(TelnetCaller& c) {
    c.send("D");
    return c.wait_for("hit the ~ key 3 times.");
  }

 private:
  std::string users_path() const { return dir_.path() + "/users.db"; }

  TempDir dir_;
  int lines_;
  std::vector<int> host_lines_;
  std::vector<std::unique_ptr<CableHost>> hosts_;
  uint16_t telnet_port_ = 0;
  Child kernel_;
  bbs::SharedTables tables_;
};

}  // namespace harness
