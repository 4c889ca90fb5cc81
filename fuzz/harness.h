// What every fuzz target shares: a private scratch directory that is the
// working directory of the whole run, the host's globals on fakes (clock,
// port, keyboard, spawner, memory screen) set up fresh for each input, and
// a link stand-in on the fake port.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/core/caller_info.h"
#include "host/core/startup.h"
#include "host/data/config.h"
#include "host/data/game_table.h"
#include "host/term/local_screen.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "tests/fakes/fake_keyboard.h"
#include "tests/fakes/fake_spawner.h"
#include "platform/keyboard.h"
#include "platform/port.h"
#include "platform/screen.h"
#include "platform/spawn.h"
#include "records/control_bytes.h"

namespace fuzz {

namespace fs = std::filesystem;

// A fault the sanitizers cannot see: report it and stop, so libFuzzer keeps
// the input as a crash.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// The scratch directory of the input being run: made fresh for each input
// (InScratch) under CORVANE_FUZZ_TMP, else /dev/shm (memory: the atomic
// replace's fsync costs nothing there), else the system's temporary
// directory, made the working directory while the input runs, and removed
// with everything in it afterwards. No drive letter is mapped, so no DOS
// path leaves it through one.
inline fs::path& scratch_slot() {
  static fs::path dir;
  return dir;
}
inline const fs::path& scratch() { return scratch_slot(); }

inline fs::path scratch_base() {
  static const fs::path base = [] {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      char name[] = "CORVANE_DRIVE_X";
      name[sizeof name - 2] = letter;
      unsetenv(name);
    }
    if (const char* t = std::getenv("CORVANE_FUZZ_TMP"); t != nullptr && *t != '\0') return fs::path(t);
    if (std::error_code ec; fs::is_directory("/dev/shm", ec)) return fs::path("/dev/shm");
    return fs::temp_directory_path();
  }();
  return base;
}

class InScratch {
 public:
  InScratch() : old_(fs::current_path()) {
    std::string pattern = (scratch_base() / "corvane-fuzz-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("corvane fuzz: mkdtemp");
      std::abort();
    }
    scratch_slot() = name.data();
    fs::current_path(scratch());
  }
  ~InScratch() {
    std::error_code ec;
    fs::current_path(old_, ec);
    fs::remove_all(scratch(), ec);
    scratch_slot().clear();
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;

 private:
  fs::path old_;
};

inline void write_file(const char* name, const uint8_t* data, size_t size) {
  std::ofstream out(scratch() / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string read_file(const char* name) {
  std::ifstream in(scratch() / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The link as the host sees it over the cable, in the simplest form that
// ends every dialogue: on 0xA7 it answers with `reply` (0xE6 and a block,
// or whatever a target wants to send); the caller's `keys` flow only while
// no reply is being read (the host drops everything else while it waits
// for 0xE6); 0xE5 ends the bridge; and the line drops when the host waits
// with nothing left to read, so a host waiting for more gets a lost
// carrier. Waits move the fake clock on.
class LinkPort : public platform::Port {
 public:
  explicit LinkPort(platform::FakeClock* clock) : clock_(clock) {}

  std::string reply;
  bool reply_once = false;  // answer only the first request
  // A text with 0xA7 in it, shown to the caller, asks the link too; a
  // bounded number of answers keeps such a dialogue finite.
  int max_replies = 8;
  std::deque<uint8_t> keys;
  bool line_up = true;
  // The fake time after which the line drops whatever happens: a safety
  // net against a dialogue no input can end.
  int64_t hang_up_at_ms = INT64_MAX;
  std::string sent;  // everything the host sent

  void type(const std::string& s) {
    for (unsigned char c : s) keys.push_back(c);
  }
  // The line up again (after 0xE5 or a wait with nothing to read).
  void reconnect() {
    line_up = true;
    starved_ = false;
  }
  int replies() const { return replies_; }

  void init() override {}
  void deinit() override {}
  void set_line(long) override {}
  void send(uint8_t byte) override {
    sent.push_back(static_cast<char>(byte));
    if (byte == CTRL_INFO_REQUEST && replying_.empty() && !(reply_once && replies_ > 0) && replies_ < max_replies) {
      ++replies_;
      replying_.assign(reply.begin(), reply.end());
    } else if (byte == CTRL_END) {
      line_up = false;
    }
  }
  void write(const uint8_t* data, size_t size) override {
    for (size_t i = 0; i < size; ++i) send(data[i]);
  }
  bool byte_waiting() override { return !replying_.empty() || !keys.empty(); }
  uint8_t receive() override {
    std::deque<uint8_t>& from = !replying_.empty() ? replying_ : keys;
    if (from.empty()) return 0;
    uint8_t b = from.front();
    from.pop_front();
    return b;
  }
  size_t read_some(uint8_t* buffer, size_t room) override {
    size_t n = 0;
    while (n < room && byte_waiting()) buffer[n++] = receive();
    return n;
  }
  bool carrier() override { return line_up && !starved_ && clock_->monotonic_ms() < hang_up_at_ms; }
  bool wait_input(int timeout_ms, int) override {
    if (byte_waiting()) return false;
    starved_ = true;
    if (timeout_ms > 0) clock_->advance_ms(timeout_ms);
    return false;
  }

 private:
  platform::FakeClock* clock_;
  std::deque<uint8_t> replying_;  // what is left of the reply being sent
  int replies_ = 0;
  bool starved_ = false;  // the host waited with nothing to read
};

// The host's globals on fakes for one input; everything is put back when
// it goes out of scope. It runs in a fresh scratch directory.
class HostRun {
 public:
  HostRun() {
    unsetenv("COMSPEC");
    platform::use_clock(&clock);
    platform::use_port(&port);
    platform::use_keyboard(&keyboard);
    platform::use_spawner(&spawner);
    screen = platform::make_memory_screen(&console);
    platform::use_screen(screen.get());
    host::reset_host_state();
    host::reset_caller();
    host::game_count = 0;
    std::memset(host::games, 0, sizeof host::games);
    port.hang_up_at_ms = clock.monotonic_ms() + 24LL * 3600 * 1000;
  }
  ~HostRun() {
    host::reset_host_state();
    host::reset_caller();
    host::game_count = 0;
    platform::use_screen(nullptr);
    platform::use_spawner(nullptr);
    platform::use_keyboard(nullptr);
    platform::use_port(nullptr);
    platform::use_clock(nullptr);
  }
  HostRun(const HostRun&) = delete;
  HostRun& operator=(const HostRun&) = delete;

  // The configuration as a fresh host makes it (CORVANE.CFG is written
  // with the defaults), with files_path the scratch directory.
  void default_config() {
    host::load_config();
    std::memset(host::config.files_path, 0, sizeof host::config.files_path);
    std::memcpy(host::config.files_path, ".\\", 2);
  }

  InScratch in_scratch;
  platform::FakeClock clock;
  LinkPort port{&clock};
  platform::FakeKeyboard keyboard;
  platform::FakeSpawner spawner;
  std::string console;
  std::unique_ptr<platform::Screen> screen;
};

// A full user-information block as the link sends it, after 0xE6.
inline std::string caller_block(int graphics, int age, int time) {
  return "\xE6USERNAME: Fuzz Caller\rCITY: Anywhere\rSTATE: XX\rTIME: " + std::to_string(time) +
         "\rLEVEL: 10\rAGE: " + std::to_string(age) +
         "\rSEX: M\rLASTLOGON: 01/01/26\rLINELENGTH: 80\rSCREENLINES: 24\rSYSOPSTATS: 0\r"
         "SUBOPSTATS: 0\rGRAPHICS: " +
         std::to_string(graphics) +
         "\rUSERNUMBER: 7\rREALNAME: Fuzz\rHOMEPHONE: 555\rDATAPHONE: 555\rUSERPASSWORD: X\r"
         "LOGONS: 3\rLASTLOGONTIME: 10:00\rCREDITS: 0\rBIRTHDATE: 01/01/90\rEXPIRES: 01/01/30\r"
         "SYSOPNAME: Sysop\rCOMMENT: none\rEND:\r";
}

// Every text field of the Caller record ends inside its field.
inline void check_caller_terminated(const host::CallerRecord& r) {
  FUZZ_CHECK(memchr(r.username, 0, sizeof r.username) != nullptr);
  FUZZ_CHECK(memchr(r.city, 0, sizeof r.city) != nullptr);
  FUZZ_CHECK(memchr(r.state, 0, sizeof r.state) != nullptr);
  FUZZ_CHECK(memchr(r.lastlogon, 0, sizeof r.lastlogon) != nullptr);
  FUZZ_CHECK(memchr(r.realname, 0, sizeof r.realname) != nullptr);
  FUZZ_CHECK(memchr(r.homephone, 0, sizeof r.homephone) != nullptr);
  FUZZ_CHECK(memchr(r.dataphone, 0, sizeof r.dataphone) != nullptr);
  FUZZ_CHECK(memchr(r.userpassword, 0, sizeof r.userpassword) != nullptr);
  FUZZ_CHECK(memchr(r.lastlogontime, 0, sizeof r.lastlogontime) != nullptr);
  FUZZ_CHECK(memchr(r.birthdate, 0, sizeof r.birthdate) != nullptr);
  FUZZ_CHECK(memchr(r.expires, 0, sizeof r.expires) != nullptr);
  FUZZ_CHECK(memchr(r.sysopname, 0, sizeof r.sysopname) != nullptr);
  FUZZ_CHECK(memchr(r.comment, 0, sizeof r.comment) != nullptr);
  FUZZ_CHECK(memchr(r.door, 0, sizeof r.door) != nullptr);
}

// No text of the Caller record holds a control byte, and `sex` is none
// either (zero stands for a line that ended before it).
inline void check_caller_clean(const host::CallerRecord& r) {
  auto clean = [](const char* field, size_t size) {
    for (size_t i = 0; i < size && field[i] != 0; ++i) {
      uint8_t b = static_cast<uint8_t>(field[i]);
      if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
  };
  FUZZ_CHECK(clean(r.username, sizeof r.username));
  FUZZ_CHECK(clean(r.city, sizeof r.city));
  FUZZ_CHECK(clean(r.state, sizeof r.state));
  FUZZ_CHECK(clean(r.lastlogon, sizeof r.lastlogon));
  FUZZ_CHECK(clean(r.realname, sizeof r.realname));
  FUZZ_CHECK(clean(r.homephone, sizeof r.homephone));
  FUZZ_CHECK(clean(r.dataphone, sizeof r.dataphone));
  FUZZ_CHECK(clean(r.userpassword, sizeof r.userpassword));
  FUZZ_CHECK(clean(r.lastlogontime, sizeof r.lastlogontime));
  FUZZ_CHECK(clean(r.birthdate, sizeof r.birthdate));
  FUZZ_CHECK(clean(r.expires, sizeof r.expires));
  FUZZ_CHECK(clean(r.sysopname, sizeof r.sysopname));
  FUZZ_CHECK(clean(r.comment, sizeof r.comment));
  FUZZ_CHECK(clean(r.door, sizeof r.door));
  FUZZ_CHECK(r.sex == 0 || clean(&r.sex, 1));
}

// The local window's cursor stays on the screen.
inline void check_cursor() {
  int row = -1, col = -1;
  platform::screen().get_cursor(row, col);
  FUZZ_CHECK(row >= 0 && row < platform::SCREEN_ROWS);
  FUZZ_CHECK(col >= 0 && col < platform::SCREEN_COLS);
}

}  // namespace fuzz
