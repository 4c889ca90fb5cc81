// The DOS door's shared files held on the host: two tables stand for the
// doors of two nodes on one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/dosdoor/share_channel.h"
#include "tools/dosdoor/share_table.h"

namespace {

namespace fs = std::filesystem;
using dosdoor::Question;
using dosdoor::ShareTable;

constexpr uint16_t OK = dosdoor::DOS_OK;
constexpr uint16_t LOCKED = dosdoor::DOS_LOCK_VIOLATION;
constexpr uint16_t SHARING = dosdoor::DOS_SHARING_VIOLATION;

// C:\WORLD.DAT and C:\OTHER.DAT on the host; any other name is on no drive.
struct Node {
  explicit Node(const fs::path& dir)
      : table([dir](const std::string& name) -> std::string {
          if (name == "C:\\WORLD.DAT") return (dir / "world.dat").string();
          if (name == "C:\\OTHER.DAT") return (dir / "other.dat").string();
          return "";
        }) {}
  uint16_t open(uint8_t file, uint8_t mode, const std::string& name = "C:\\WORLD.DAT", uint16_t psp = 0x100) {
    Question q;
    q.op = 'H';
    q.file = file;
    q.mode = mode;
    q.psp = psp;
    q.name = name;
    return table.answer(q);
  }
  uint16_t ask(char op, uint8_t file, uint32_t offset = 0, uint32_t length = 0, uint16_t psp = 0) {
    Question q;
    q.op = op;
    q.file = file;
    q.offset = offset;
    q.length = length;
    q.psp = psp;
    return table.answer(q);
  }
  uint16_t lock(uint8_t file, uint32_t offset, uint32_t length) { return ask('L', file, offset, length); }
  uint16_t unlock(uint8_t file, uint32_t offset, uint32_t length) { return ask('U', file, offset, length); }
  ShareTable table;
};

class DosdoorShareTable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::fresh_dir("dosdoor-share");
    test_support::write_file(dir / "world.dat", "0123456789");
    test_support::write_file(dir / "other.dat", "x");
  }
  fs::path dir;
};

TEST_F(DosdoorShareTable, ALockKeepsOutTheOtherNodeUntilUnlocked) {
  Node one(dir), two(dir);
  ASSERT_EQ(one.open(5, 0x42), OK);
  ASSERT_EQ(two.open(5, 0x42), OK);
  EXPECT_EQ(one.lock(5, 0, 4), OK);
  EXPECT_EQ(two.lock(5, 2, 4), LOCKED);  // overlapping
  EXPECT_EQ(two.lock(5, 4, 4), OK);      // the bytes after
  EXPECT_EQ(one.unlock(5, 0, 4), OK);
  EXPECT_EQ(two.lock(5, 0, 4), OK);
  EXPECT_EQ(one.lock(5, 0, 1), LOCKED);
}

// Another program on the host sees the door's lock, and the door sees its.
TEST_F(DosdoorShareTable, LocksMeetALinuxProgramsLocks) {
  Node one(dir);
  ASSERT_EQ(one.open(5, 0x42), OK);
  ASSERT_EQ(one.lock(5, 0, 4), OK);
  int fd = ::open((dir / "world.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 2;
  fl.l_len = 1;
  EXPECT_NE(fcntl(fd, F_OFD_SETLK, &fl), 0);
  fl.l_start = 6;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_EQ(one.lock(5, 5, 4), LOCKED);
  ::close(fd);
  EXPECT_EQ(one.lock(5, 5, 4), OK);
}

TEST_F(DosdoorShareTable, RegionsAsDosKeepsThem) {
  Node one(dir), two(dir);
  ASSERT_EQ(one.open(5, 0x42), OK);
  ASSERT_EQ(two.open(7, 0x42), OK);
  // Past the end of the file: a lock like any other.
  EXPECT_EQ(one.lock(5, 1000000, 10), OK);
  EXPECT_EQ(two.lock(7, 1000005, 1), LOCKED);
  // The highest bytes a DOS offset reaches.
  EXPECT_EQ(one.lock(5, 0xFFFFFFF0u, 0xFFFFFFFFu), OK);
  EXPECT_EQ(two.lock(7, 0xFFFFFFFFu, 1), LOCKED);
  // No bytes: granted, and holds nothing.
  EXPECT_EQ(one.lock(5, 0, 0), OK);
  EXPECT_EQ(two.lock(7, 0, 1), OK);
  EXPECT_EQ(one.unlock(5, 50, 0), OK);
  // Only a region locked just so is unlocked.
  EXPECT_EQ(one.unlock(5, 300, 4), LOCKED);      // never locked
  EXPECT_EQ(one.unlock(5, 1000000, 5), LOCKED);  // a part of one
  EXPECT_EQ(one.lock(5, 1000008, 4), LOCKED);    // overlapping its own
  EXPECT_EQ(two.lock(7, 1000005, 1), LOCKED);    // all still held
  EXPECT_EQ(one.unlock(5, 1000000, 10), OK);
  EXPECT_EQ(one.unlock(5, 1000000, 10), LOCKED);  // twice
  EXPECT_EQ(two.lock(7, 1000005, 1), OK);
}

// The same door's two opens of one file are two files to DOS: a lock
// through one keeps out the other.
TEST_F(DosdoorShareTable, TwoOpensOfOneFileExcludeEachOther) {
  Node one(dir);
  ASSERT_EQ(one.open(5, 0x42), OK);
  ASSERT_EQ(one.open(6, 0x42), OK);
  EXPECT_EQ(one.lock(5, 0, 4), OK);
  EXPECT_EQ(one.lock(6, 0, 4), LOCKED);
}

TEST_F(DosdoorShareTable, LocksGoWithTheFile) {
  Node one(dir), two(dir);
  ASSERT_EQ(two.open(9, 0x42), OK);
  // Closed: a duplicate keeps it until the last handle goes.
  ASSERT_EQ(one.open(5, 0x42), OK);
  ASSERT_EQ(one.lock(5, 0, 4), OK);
  ASSERT_EQ(one.ask('D', 5), OK);
  ASSERT_EQ(one.ask('C', 5), OK);
  EXPECT_EQ(two.lock(9, 0, 4), LOCKED);
  ASSERT_EQ(one.ask('C', 5), OK);
  EXPECT_EQ(one.table.files(), 0u);
  EXPECT_EQ(two.lock(9, 0, 4), OK);
  ASSERT_EQ(two.unlock(9, 0, 4), OK);
  // The program that opened it ends; another program's file stays.
  ASSERT_EQ(one.open(5, 0x42, "C:\\WORLD.DAT", 0x200), OK);
  ASSERT_EQ(one.open(6, 0x42, "C:\\WORLD.DAT", 0x300), OK);
  ASSERT_EQ(one.lock(5, 0, 4), OK);
  ASSERT_EQ(one.lock(6, 4, 4), OK);
  ASSERT_EQ(one.ask('T', 0, 0, 0, 0x200), OK);
  EXPECT_EQ(two.lock(9, 0, 4), OK);
  EXPECT_EQ(two.lock(9, 4, 4), LOCKED);
  // A new open under a file's number: the old file is gone.
  ASSERT_EQ(one.open(6, 0x42, "C:\\OTHER.DAT"), OK);
  EXPECT_EQ(two.lock(9, 4, 4), OK);
  // The whole table (dosdoor ending).
  {
    Node three(dir);
    ASSERT_EQ(three.open(1, 0x42), OK);
    ASSERT_EQ(three.lock(1, 100, 1), OK);
    EXPECT_EQ(two.lock(9, 100, 1), LOCKED);
  }
  EXPECT_EQ(two.lock(9, 100, 1), OK);
}

// Deny modes across nodes, as DOS with file sharing honours them: the
// first open is held while the second is tried. Mode: access in bits 0-2
// (0 read, 1 write, 2 both), sharing in bits 4-6 (1 deny both, 2 deny
// write, 3 deny read, 4 deny none; 0, compatibility, is taken as none).
TEST_F(DosdoorShareTable, DenyModesAcrossNodes) {
  struct Case {
    uint8_t first, second;
    uint16_t result;
  };
  const std::vector<Case> cases = {
      {0x42, 0x42, OK},      {0x40, 0x41, OK},      {0x12, 0x40, SHARING}, {0x10, 0x40, SHARING}, {0x20, 0x40, OK},
      {0x20, 0x41, SHARING}, {0x20, 0x20, OK},      {0x22, 0x20, SHARING}, {0x30, 0x41, OK},      {0x30, 0x40, SHARING},
      {0x41, 0x20, SHARING}, {0x40, 0x30, SHARING}, {0x42, 0x12, SHARING}, {0x00, 0x42, OK},      {0x02, 0x20, SHARING},
      {0x22, 0x00, OK},      {0x22, 0x01, SHARING},
  };
  for (const Case& c : cases) {
    Node one(dir), two(dir);
    ASSERT_EQ(one.open(5, c.first), OK);
    EXPECT_EQ(two.open(5, c.second), c.result) << std::hex << "first " << int(c.first) << ", second " << int(c.second);
    // The refused open is not kept; the first one's end frees the file.
    EXPECT_EQ(two.table.files(), c.result == OK ? 1u : 0u);
    one.ask('C', 5);
    EXPECT_EQ(two.open(6, c.second), OK) << std::hex << int(c.second) << " once the first is closed";
  }
  // Within one door too.
  Node one(dir);
  ASSERT_EQ(one.open(5, 0x12), OK);
  EXPECT_EQ(one.open(6, 0x40), SHARING);
  // A create writes the file: refused while it is denied to writers.
  Question create;
  create.op = 'P';
  create.name = "C:\\WORLD.DAT";
  EXPECT_EQ(one.table.answer(create), SHARING);
  create.name = "C:\\OTHER.DAT";
  EXPECT_EQ(one.table.answer(create), OK);
  create.name = "C:\\NEW.DAT";
  EXPECT_EQ(one.table.answer(create), OK);
}

// Devices and files on no drive are the door's alone: never kept, every
// lock granted.
TEST_F(DosdoorShareTable, DevicesAndUnknownFilesAreNotShared) {
  for (const char* name : {"C:\\NUL", "C:\\DATA\\con.txt", "AUX", "C:\\COM1", "C:\\CLOCK$", "C:\\NOWHERE.DAT", ""}) {
    Node one(dir), two(dir);
    EXPECT_EQ(one.open(5, 0x12, name), OK) << name;
    EXPECT_EQ(two.open(5, 0x12, name), OK) << name;
    EXPECT_EQ(one.table.files(), 0u) << name;
    EXPECT_EQ(one.lock(5, 0, 4), OK) << name;
    EXPECT_EQ(two.lock(5, 0, 4), OK) << name;
  }
  EXPECT_TRUE(dosdoor::dos_device_name("D:\\nul.dat"));
  EXPECT_TRUE(dosdoor::dos_device_name("lpt3"));
  EXPECT_FALSE(dosdoor::dos_device_name("C:\\NULL"));
  EXPECT_FALSE(dosdoor::dos_device_name("C:\\CON\\X.DAT"));
  EXPECT_FALSE(dosdoor::dos_device_name("C:\\COM5"));
}

TEST_F(DosdoorShareTable, ALockTableHasAnEnd) {
  Node one(dir);
  ASSERT_EQ(one.open(5, 0x42), OK);
  for (uint32_t i = 0; i < dosdoor::MAX_REGIONS; ++i) ASSERT_EQ(one.lock(5, i * 2, 1), OK) << i;
  EXPECT_EQ(one.lock(5, 1u << 30, 1), dosdoor::DOS_SHARING_BUFFER_FULL);
  EXPECT_EQ(one.unlock(5, 0, 1), OK);
  EXPECT_EQ(one.lock(5, 1u << 30, 1), OK);
  EXPECT_EQ(one.ask('X', 5), dosdoor::DOS_BAD_FUNCTION);
}

TEST(DosdoorShareChannel, QuestionsAreTakenWholeFromTheStream) {
  std::string one(
      "H\x22\x05\x00\x34\x12\x78\x56\x34\x12\x04\x00\x00\x80\x0C"
      "C:\\WORLD.DAT",
      27);
  std::string two("U\x00\x07\x00\x00\x00\xFF\xFF\xFF\xFF\x01\x00\x00\x00\x00", 15);
  std::string bytes = one + two;
  Question q;
  std::string part = bytes.substr(0, 20);
  EXPECT_FALSE(dosdoor::parse_question(part, q));
  EXPECT_EQ(part.size(), 20u);
  ASSERT_TRUE(dosdoor::parse_question(bytes, q));
  EXPECT_EQ(q.op, 'H');
  EXPECT_EQ(q.mode, 0x22);
  EXPECT_EQ(q.file, 5);
  EXPECT_EQ(q.psp, 0x1234);
  EXPECT_EQ(q.offset, 0x12345678u);
  EXPECT_EQ(q.length, 0x80000004u);
  EXPECT_EQ(q.name, "C:\\WORLD.DAT");
  ASSERT_TRUE(dosdoor::parse_question(bytes, q));
  EXPECT_EQ(q.op, 'U');
  EXPECT_EQ(q.offset, 0xFFFFFFFFu);
  EXPECT_EQ(q.length, 1u);
  EXPECT_EQ(q.name, "");
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(dosdoor::parse_question(bytes, q));
}

}  // namespace
