// CORVANE.CFG and CORVANE.NAM: creation, byte layout, short and long files,
// saving, the node name, and the critical-region bracketing.
#include "host/data/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include "host/data/critical.h"
#include "host/data/host_state.h"
#include "platform/critical.h"
#include "tests/host/support/spine_fixture.h"

namespace {

using spine_test::default_config;
using spine_test::read_file;
using spine_test::SpineTest;
using spine_test::write_file;
using Config = SpineTest;

// Takes the record as raw memory, so it can be compared byte for byte with the file. This works
// because the file has the same layout as the struct in memory.
std::string record_bytes() { return std::string(reinterpret_cast<const char*>(&host::config), sizeof host::config); }

TEST_F(Config, FirstRunCreatesTheDefaultFile) {
  testing::internal::CaptureStderr();
  host::load_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(fs::exists(dir_ / "corvane.cfg"));
  EXPECT_EQ(read_file(dir_ / "corvane.cfg"), default_config());
  EXPECT_EQ(record_bytes(), default_config());
}

TEST_F(Config, FilesOfEverySizeAreReadFromTheStart) {
  std::string full(1000, '\0');
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>('A' + i % 26);
  // A short file is filled up with zeros, not with defaults: 171 bytes are followed by 81 zeros,
  // and an empty file gives a record of zeros, unlike a missing one. Of 1000 bytes only the first
  // 252 are used.
  for (size_t size : {size_t(0), size_t(100), size_t(171), size_t(252), size_t(1000)}) {
    SCOPED_TRACE(size);
    std::string bytes = full.substr(0, size);
    write_file(dir_ / "CORVANE.CFG", bytes);
    host::reset_host_state();
    host::load_config();
    std::string expected = bytes.substr(0, 252) + std::string(252 - std::min<size_t>(size, 252), '\0');
    EXPECT_EQ(record_bytes(), expected);
    EXPECT_EQ(read_file(dir_ / "CORVANE.CFG"), bytes);  // never rewritten by loading
  }
}

TEST_F(Config, SaveWritesTheIdenticalBytesInPlaceOfTheFile) {
  std::string bytes(252, '\0');
  // Since 7 is odd, the 252 values are all different, so a byte lost or moved on the way through
  // load and save cannot go unnoticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  // The mixed-case name matters: saving has to find this file and replace it under its own name,
  // or the count below would be 2.
  write_file(dir_ / "Corvane.Cfg", bytes);
  host::load_config();
  host::save_config();
  EXPECT_EQ(read_file(dir_ / "Corvane.Cfg"), bytes);
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // one file, no temporary left behind
  host::config.text_color = 9;
  host::save_config();
  std::string saved = read_file(dir_ / "Corvane.Cfg");
  ASSERT_EQ(saved.size(), 252u);
  // text_color lies at offset 246 with its low byte first, so 9 is stored as 9, 0. Moving a field
  // in front of it would make existing files unreadable.
  EXPECT_EQ(saved[246], 9);
  EXPECT_EQ(saved[247], 0);
}

TEST_F(Config, UnwritableDirectoryKeepsTheDefaultsAndSaysSoOnce) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  testing::internal::CaptureStderr();
  host::load_config();
  std::string err = testing::internal::GetCapturedStderr();
  // Write permission is given back before the checks, so that the directory does not stay
  // read-only after the test.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(record_bytes(), default_config());
  EXPECT_NE(err.find("corvane.cfg"), std::string::npos) << err;
  // Counting line ends checks that one failure gives one line, not a second one from a later step.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(Config, UnreadableFileIsNotOverwritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_file(dir_ / "CORVANE.CFG", "precious");
  fs::permissions(dir_ / "CORVANE.CFG", fs::perms::none);
  testing::internal::CaptureStderr();
  host::load_config();
  std::string err = testing::internal::GetCapturedStderr();
  // The permissions have to come back first, or the test could not read the file itself to see
  // that it is unchanged.
  fs::permissions(dir_ / "CORVANE.CFG", fs::perms::owner_all);
  EXPECT_EQ(read_file(dir_ / "CORVANE.CFG"), "precious");
  // The defaults are used in memory only. A file that exists but cannot be read must not be
  // treated like a missing one, which would be created anew over the sysop's settings.
  EXPECT_EQ(record_bytes(), default_config());
  EXPECT_NE(err.find("CORVANE.CFG"), std::string::npos) << err;
}

TEST_F(Config, DirectoryInItsPlaceGivesTheDefaultsAndALine) {
  fs::create_directory(dir_ / "CORVANE.CFG");
  testing::internal::CaptureStderr();
  host::load_config();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(record_bytes(), default_config());
  // The directory must survive: falling back to the defaults may not remove or replace what has
  // the file's name.
  EXPECT_TRUE(fs::is_directory(dir_ / "CORVANE.CFG"));
  EXPECT_NE(err.find("cannot read CORVANE.CFG"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(Config, MissingWorkingDirectory) {
  fs::path gone = dir_ / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  // The process now stands in a directory that no longer exists, so relative names can be neither
  // opened nor created there.
  fs::remove(gone);
  testing::internal::CaptureStderr();
  host::load_config();
  host::save_config();
  std::string err = testing::internal::GetCapturedStderr();
  // Back to a directory that exists before anything else uses a relative path.
  fs::current_path(dir_);
  EXPECT_EQ(record_bytes(), default_config());
  // Two lines are expected because load and save each report their own failure.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(Config, DesqviewBracketsLoadAndSaveOnce) {
  host::load_config();
  host::desqview = false;
  // The counters are compared as differences from here, because the load above may already have
  // moved them.
  int begins = platform::critical_begins(), ends = platform::critical_ends();
  host::save_config();
  EXPECT_EQ(platform::critical_begins(), begins);
  host::desqview = true;
  host::save_config();
  // One begin and one end for the whole operation: a save that entered the region again for an
  // inner step would count 2 here.
  EXPECT_EQ(platform::critical_begins(), begins + 1);
  EXPECT_EQ(platform::critical_ends(), ends + 1);
  host::load_config();
  EXPECT_EQ(platform::critical_begins(), begins + 2);
  EXPECT_EQ(platform::critical_ends(), ends + 2);
}

TEST_F(Config, NodeNameReadWrite) {
  host::load_config();
  host::node = 2;
  host::read_node_name();
  // A missing node directory is no error when reading; the name falls back to "System".
  EXPECT_STREQ(host::status_user, "System");  // no NODE2 at all

  testing::internal::CaptureStderr();
  std::snprintf(host::status_user, sizeof host::status_user, "%s", "Caller One");
  host::write_node_name();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NODE2\\CORVANE.NAM"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "NODE2"));  // never created

  fs::create_directory(dir_ / "node2");
  // The text has 24 characters and is cut to 20, ending in "Cha". With the closing zero this makes
  // the 21 bytes of the file.
  std::snprintf(host::status_user, sizeof host::status_user, "%.20s", "A Caller With 25 Chars!!");
  host::write_node_name();
  std::string bytes = read_file(dir_ / "node2" / "CORVANE.NAM");
  ASSERT_EQ(bytes.size(), 21u);
  EXPECT_EQ(bytes, std::string("A Caller With 25 Cha") + '\0');
  // Cleared so that the name compared below can only have come from the file.
  std::memset(host::status_user, 0, sizeof host::status_user);
  host::read_node_name();
  EXPECT_STREQ(host::status_user, "A Caller With 25 Cha");
}

TEST_F(Config, NodeNameFileOfOddSizes) {
  host::load_config();
  fs::create_directory(dir_ / "NODE1");
  // Of the 40 bytes only 20 may end up in the name, and it must be closed with a zero although the
  // file contains none.
  write_file(dir_ / "NODE1" / "CORVANE.NAM", std::string(40, 'Z'));
  host::read_node_name();
  EXPECT_EQ(std::string(host::status_user), std::string(20, 'Z'));
  write_file(dir_ / "NODE1" / "CORVANE.NAM", "");
  std::memset(host::status_user, 0, sizeof host::status_user);
  host::read_node_name();
  // An empty file leaves the cleared name empty; "System" is not filled in as it is when the
  // directory is missing.
  EXPECT_STREQ(host::status_user, "");
}

}  // namespace
