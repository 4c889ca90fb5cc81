// The drop files, against goldens written by hand from the line tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/host/support/data_fixture.h"
#include "host/data/drop_files.h"

namespace data_test {
namespace {

void set(char* field, size_t size, const char* value) {
  std::memset(field, 0, size);
  std::strncpy(field, value, size - 1);
}
#define SET(f, v) set(f, sizeof(f), v)

host::CallerRecord full_caller() {
  host::CallerRecord c{};
  c.usernumber = 42;
  SET(c.username, "Joe Caller");
  SET(c.realname, "Joseph Caller");
  c.age = 33;
  c.sex = 'm';  // lower case: CHAIN.TXT writes it in upper case
  SET(c.lastlogon, "12/20/26");
  c.linelength = 80;
  c.screenlines = 24;
  c.level = 100;
  c.subopstats = 0;
  c.sysopstats = 1;
  c.graphics = 2;
  c.time = 45;
  SET(c.city, "Springfield");
  SET(c.state, "IL");
  SET(c.homephone, "555-123-4567");
  SET(c.dataphone, "555-765-4321");
  SET(c.userpassword, "SECRET");
  c.logons = 1234;
  SET(c.expires, "01/01/27");
  SET(c.birthdate, "07/04/93");
  SET(c.sysopname, "Big Boss");
  SET(c.lastlogontime, "9:5");
  c.credits = 5000;
  SET(c.comment, "Hello there");
  return c;
}

records::ConfigRecord test_config() {
  records::ConfigRecord cfg{};
  SET(cfg.system_name, "Joe BBS");
  SET(cfg.sysop_name, "Joe SysOp");
  SET(cfg.files_path, ".\\");
  return cfg;
}

struct Inputs {
  host::CallerRecord caller = full_caller();
  records::ConfigRecord config = test_config();
  host::DropInputs in{&caller, &config, 2, 2400, 2, false, "13:45", "13:46"};
};

// The same caller on the command-line editor of node 1: local mode, no
// graphics, upper-case sex, the untouched 999 minutes, credits of -1 and
// no sysop name in the block (the configured one stands in).
Inputs local_inputs() {
  Inputs i;
  i.in.node = 1;
  i.caller.graphics = 0;
  i.caller.sysopname[0] = '\0';
  i.caller.sex = 'F';
  i.caller.time = 999;
  i.caller.credits = -1;
  i.in.local_mode = true;
  i.in.comport = 1;
  i.in.baud = 38400;
  return i;
}

// Line n (from 1) of a CR LF file.
std::string line_of(const std::string& file, int n) {
  size_t at = 0;
  for (int i = 1; i < n; ++i) at = file.find("\r\n", at) + 2;
  return file.substr(at, file.find("\r\n", at) - at);
}

TEST(DropFileBuilders, FullCallerMatchesTheGoldens) {
  Inputs i;
  EXPECT_EQ(host::build_chain_txt(i.in), fixture("chain_full.txt"));
  EXPECT_EQ(host::build_dorinfo(i.in), fixture("dorinfo_full.def"));
  EXPECT_EQ(host::build_door_sys(i.in), fixture("door_full.sys"));
}

TEST(DropFileBuilders, LocalModeWithoutGraphicsMatchesTheGoldens) {
  Inputs i = local_inputs();
  EXPECT_EQ(host::build_chain_txt(i.in), fixture("chain_local.txt"));
  EXPECT_EQ(host::build_dorinfo(i.in), fixture("dorinfo_local.def"));
  EXPECT_EQ(host::build_door_sys(i.in), fixture("door_local.sys"));
}

TEST(DropFileBuilders, GraphicsIsComparedSignedInChainTxt) {
  Inputs i;
  i.caller.graphics = 0xFF;  // -1 as a signed byte: 1 or less, written as it is
  EXPECT_EQ(line_of(host::build_chain_txt(i.in), 14), "-1");
  i.caller.graphics = 1;
  EXPECT_EQ(line_of(host::build_chain_txt(i.in), 14), "1");
}

// What a door learns of the caller's screen, the node and the two names
// it shows: DORINFO line 10 is the graphics as 1 or 0; DOOR.SYS line 4 the
// node, line 35 the block's sysop name or else the configured one, line 36
// the caller's name.
TEST(DropFileBuilders, GraphicsNodeAndNamesReachTheDoor) {
  const struct {
    uint8_t graphics;
    const char* line10;
  } emulation[] = {{0, "0"}, {1, "1"}, {2, "1"}, {0xFF, "1"}};
  for (const auto& e : emulation) {
    Inputs i;
    i.caller.graphics = e.graphics;
    EXPECT_EQ(line_of(host::build_dorinfo(i.in), 10), e.line10) << int(e.graphics);
  }
  for (int16_t node : {1, 2, 17}) {
    Inputs i;
    i.in.node = node;
    EXPECT_EQ(line_of(host::build_door_sys(i.in), 4), std::to_string(node));
  }
  Inputs i;
  std::string door = host::build_door_sys(i.in);
  EXPECT_EQ(line_of(door, 35), "Big Boss");
  EXPECT_EQ(line_of(door, 36), "Joe Caller");
  i.caller.sysopname[0] = '\0';
  door = host::build_door_sys(i.in);
  EXPECT_EQ(line_of(door, 35), "Joe SysOp");
  EXPECT_EQ(line_of(door, 36), "Joe Caller");
}

TEST(DropFileBuilders, NegativeMinutesAndFieldsWithoutTerminator) {
  Inputs i;
  i.caller.time = -1;  // widened with its sign, times 60, printed unsigned
  std::memset(i.caller.comment, 'z', sizeof i.caller.comment);
  std::memset(i.config.system_name, 's', sizeof i.config.system_name);
  std::string door = host::build_door_sys(i.in);
  EXPECT_EQ(line_of(door, 18), "4294967236");
  EXPECT_EQ(line_of(door, 19), "-1");
  EXPECT_EQ(line_of(door, 48), std::string(32, 'z'));
  EXPECT_EQ(line_of(host::build_chain_txt(i.in), 16), "4294967236.00");
  EXPECT_EQ(line_of(host::build_dorinfo(i.in), 1), std::string(32, 's'));
}

// The lines doors read as parts: DORINFO's sysop first and last name,
// DOOR.SYS's location and the time of the last call as HH:MM.
TEST(DropFileBuilders, NamesLocationAndLastCallTimeAsDoorsReadThem) {
  const struct {
    const char* sysop;
    const char* first;
    const char* last;
  } names[] = {{"Joe SysOp", "Joe", "SysOp"},
               {"Mary Ann  van Dyke ", "Mary", "Ann  van Dyke"},
               {"Solo", "Solo", ""},
               {"", "", ""}};
  for (const auto& n : names) {
    Inputs i;
    SET(i.config.sysop_name, n.sysop);
    std::string dorinfo = host::build_dorinfo(i.in);
    EXPECT_EQ(line_of(dorinfo, 2), n.first) << n.sysop;
    EXPECT_EQ(line_of(dorinfo, 3), n.last) << n.sysop;
  }
  const struct {
    const char* city;
    const char* state;
    const char* line11;
  } places[] = {
      {"Springfield", "IL", "Springfield, IL"}, {"", "", ""}, {"Springfield", "", "Springfield"}, {"", "IL", "IL"}};
  for (const auto& p : places) {
    Inputs i;
    SET(i.caller.city, p.city);
    SET(i.caller.state, p.state);
    EXPECT_EQ(line_of(host::build_door_sys(i.in), 11), p.line11) << p.city << "/" << p.state;
  }
  const struct {
    const char* sent;
    const char* line45;
  } times[] = {{"9:5", "09:05"}, {"0:0", "00:00"},   {"23:59", "23:59"}, {"12:30", "12:30"}, {"24:00", "24:00"},
               {"9:60", "9:60"}, {"123:4", "123:4"}, {"9:", "9:"},       {"", ""},           {"9:05 pm", "9:05 pm"}};
  for (const auto& t : times) {
    Inputs i;
    SET(i.caller.lastlogontime, t.sent);
    EXPECT_EQ(line_of(host::build_door_sys(i.in), 45), t.line45) << t.sent;
  }
}

// DOOR32.SYS: the caller reached on standard input (comm type 2, handle
// 0) unless the editor runs locally (type 0); a caller without a real name
// shows the handle on line 6; names fill the whole 31-character field.
TEST(DropFileBuilders, Door32SysLines) {
  Inputs full;
  EXPECT_EQ(host::build_door32_sys(full.in),
            "2\r\n0\r\n2400\r\nCorvane 1.7\r\n42\r\nJoseph Caller\r\nJoe Caller\r\n100\r\n45\r\n1\r\n2\r\n");
  Inputs local = local_inputs();
  EXPECT_EQ(host::build_door32_sys(local.in),
            "0\r\n0\r\n38400\r\nCorvane 1.7\r\n42\r\nJoseph Caller\r\nJoe Caller\r\n100\r\n999\r\n0\r\n1\r\n");

  Inputs bare;
  const std::string name31 = "Annabel Lee Longname-Smith@vert";
  ASSERT_EQ(name31.size(), 31u);
  SET(bare.caller.username, name31.c_str());
  bare.caller.realname[0] = '\0';
  bare.caller.city[0] = '\0';
  bare.caller.graphics = 0;
  std::string door32 = host::build_door32_sys(bare.in);
  EXPECT_EQ(line_of(door32, 6), name31);
  EXPECT_EQ(line_of(door32, 7), name31);
  EXPECT_EQ(line_of(door32, 10), "0");
  EXPECT_EQ(std::count(door32.begin(), door32.end(), '\n'), 11);
}

class DropFileWriters : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    host::caller = full_caller();
    records::ConfigRecord cfg = test_config();
    std::memcpy(host::config.system_name, cfg.system_name, sizeof cfg.system_name);
    std::memcpy(host::config.sysop_name, cfg.sysop_name, sizeof cfg.sysop_name);
    host::comport = 2;
    host::baud = 2400;
    host::node = 2;
    clock.set_time_of_day(13, 45, 59);
  }
  // The immutable attribute on or off; false when this file system or
  // user cannot set it.
  static bool set_immutable(const fs::path& p, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
};

TEST_F(DropFileWriters, WriteIntoTheNodeDirectoryOwnerOnly) {
  fs::create_directory(dir_ / "node2");  // matched without regard to case
  host::write_chain_txt();
  host::write_dorinfo();
  host::write_door_sys();
  EXPECT_EQ(read_file(dir_ / "node2/CHAIN.TXT"), fixture("chain_full.txt"));
  EXPECT_EQ(read_file(dir_ / "node2/DORINFO2.DEF"), fixture("dorinfo_full.def"));
  std::string door = read_file(dir_ / "node2/DOOR.SYS");
  // The clock's hours and minutes, both times.
  std::string expected = fixture("door_full.sys");
  expected.replace(expected.find("13:46"), 5, "13:45");
  EXPECT_EQ(door, expected);
  for (const char* name : {"CHAIN.TXT", "DORINFO2.DEF", "DOOR.SYS"}) {
    EXPECT_EQ(mode_of(dir_ / "node2" / name), 0600u) << name;
  }
}

TEST_F(DropFileWriters, ReplaceAnEarlierFile) {
  fs::create_directory(dir_ / "NODE2");
  write_file(dir_ / "NODE2/CHAIN.TXT", std::string(5000, 'o'));
  host::write_chain_txt();
  EXPECT_EQ(read_file(dir_ / "NODE2/CHAIN.TXT"), fixture("chain_full.txt"));
}

TEST_F(DropFileWriters, MissingNodeDirectoryWritesNothingAndSaysSo) {
  for (bool (*writer)() : {host::write_chain_txt, host::write_dorinfo, host::write_door_sys}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writer());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(err, "\n"), 1) << err;
    EXPECT_NE(err.find("NODE2"), std::string::npos) << err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "NODE2"));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path().filename() != "";
  EXPECT_EQ(entries, 0);
}

// Whatever lies in the way of the new file keeps the door from its
// start (false, one line on standard error) and is left as it is: a link
// (and the file it points at), a directory, an old file that cannot be
// removed. Nothing of the new file is left.
TEST_F(DropFileWriters, RefusedWhenSomethingIsInTheWay) {
  fs::path node = dir_ / "NODE2";
  fs::create_directory(node);
  write_file(dir_ / "other_callers_file", "kept");
  struct Case {
    const char* what;
    void (*plant)(const fs::path& node, const fs::path& dir);
    const char* reason;
  };
  const Case cases[] = {
      {"a symbolic link",
       [](const fs::path& n, const fs::path& d) { fs::create_symlink(d / "other_callers_file", n / "DOOR.SYS"); },
       "symbolic link"},
      {"a dangling link in another case",
       [](const fs::path& n, const fs::path& d) { fs::create_symlink(d / "nothing_yet", n / "door.sys"); },
       "symbolic link"},
      {"a directory", [](const fs::path& n, const fs::path&) { fs::create_directory(n / "DOOR.SYS"); }, "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(node);
    fs::create_directory(node);
    c.plant(node, dir_);
    testing::internal::CaptureStderr();
    bool written = host::write_door_sys();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    EXPECT_EQ(occurrences(err, "\n"), 1) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "nothing_yet"));
  }
  EXPECT_EQ(read_file(dir_ / "other_callers_file"), "kept");
}

// An old DOOR.SYS that cannot be removed (made immutable; or, for a user
// other than the superuser, in a directory that may not be changed) keeps
// its bytes, and the writer says it could not write.
TEST_F(DropFileWriters, AnOldFileThatCannotBeRemovedIsRefused) {
  fs::path node = dir_ / "NODE2";
  fs::create_directory(node);
  fs::path old = node / "DOOR.SYS";
  write_file(old, "the caller before");
  bool immutable = set_immutable(old, true);
  if (!immutable) {
    if (geteuid() == 0) GTEST_SKIP() << "no immutable files here, and the superuser changes any directory";
    fs::permissions(node, fs::perms::owner_read | fs::perms::owner_exec);
  }
  testing::internal::CaptureStderr();
  bool written = host::write_door_sys();
  std::string err = testing::internal::GetCapturedStderr();
  if (immutable) set_immutable(old, false);
  fs::permissions(node, fs::perms::owner_all);
  EXPECT_FALSE(written);
  EXPECT_EQ(occurrences(err, "\n"), 1) << err;
  EXPECT_NE(err.find("DOOR.SYS"), std::string::npos) << err;
  EXPECT_EQ(read_file(old), "the caller before");
}

// Before a game's drop file is made, the node's other drop files go too:
// a door that reads another name finds nothing rather than an earlier
// caller's file. A link in their place is left and said.
TEST_F(DropFileWriters, TheOtherDropFilesOfTheNodeAreRemovedFirst) {
  fs::path node = dir_ / "NODE2";
  fs::create_directory(node);
  write_file(node / "chain.txt", "old");
  write_file(node / "DORINFO2.DEF", "old");
  write_file(node / "DOOR.SYS", "old");
  write_file(node / "door32.sys", "old");
  write_file(node / "DORINFO1.DEF", "another node's name: kept");
  write_file(node / "CORVANE.NAM", "kept");
  EXPECT_TRUE(host::write_drop_file(2));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(node)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CORVANE.NAM", "DOOR.SYS", "DORINFO1.DEF"}));
  EXPECT_NE(read_file(node / "DOOR.SYS"), "old");

  EXPECT_TRUE(host::write_drop_file(3));
  EXPECT_FALSE(fs::exists(node / "DOOR.SYS"));
  EXPECT_EQ(line_of(read_file(node / "DOOR32.SYS"), 11), "2");

  // An unknown type writes nothing and leaves no old file either.
  EXPECT_TRUE(host::write_drop_file(7));
  EXPECT_FALSE(fs::exists(node / "DOOR32.SYS"));

  fs::create_symlink(dir_ / "elsewhere", node / "CHAIN.TXT");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host::write_drop_file(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CHAIN.TXT: a symbolic link"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_symlink(node / "CHAIN.TXT"));
  EXPECT_EQ(read_file(node / "DORINFO2.DEF"), fixture("dorinfo_full.def"));
}

}  // namespace
}  // namespace data_test
