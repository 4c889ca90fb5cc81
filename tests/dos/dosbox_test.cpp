// What dosdoor reads of the running DOSBox from /proc: the files it has
// open. This process stands in for DOSBox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tools/dosdoor/dosbox.h"

namespace {

namespace fs = std::filesystem;

struct Held {
  explicit Held(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// A long host name DOS shows shortened is found among the open files,
// only when exactly one fits.
TEST(DosdoorDosbox, OpenFileByItsShortenedName) {
  fs::path dir = test_support::fresh_dir("dosdoor-short");
  fs::path other = test_support::fresh_dir("dosdoor-short-other");
  for (const char* name : {"longfilename.dat", "longfield.dat", "players.database", "closed.data"})
    test_support::write_file(dir / name, "x");
  test_support::write_file(other / "longfilename.dat", "x");
  Held a(dir / "longfilename.dat"), b(dir / "players.database"), c(other / "longfilename.dat");
  pid_t self = getpid();
  EXPECT_EQ(dosdoor::open_file_named(self, dir, "LONGFI~1.DAT"), (dir / "longfilename.dat").string());
  EXPECT_EQ(dosdoor::open_file_named(self, dir, "PLAYER~1.DAT"), (dir / "players.database").string());
  EXPECT_EQ(dosdoor::open_file_named(self, dir, "CLOSED~1.DAT"), "");  // not open
  EXPECT_EQ(dosdoor::open_file_named(self, dir, "LONGFI~1.TXT"), "");
  EXPECT_EQ(dosdoor::open_file_named(self, dir, "LONGFILE.DAT"), "");  // no shortened name
  Held d(dir / "longfield.dat");
  EXPECT_EQ(dosdoor::open_file_named(self, dir, "LONGFI~1.DAT"), "");  // two fit: neither
}

}  // namespace
