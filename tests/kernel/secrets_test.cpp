// What the caller types at the BBS front's password prompts stays out of
// the shared tables and the traces; the tables leave nothing on disk; the
// tables files older kernels left in /dev/shm are cleared away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bbs/shared_tables.h"
#include "kernel/base/stale_tables.h"
#include "kernel/base/trace.h"
#include "tests/kernel/running_kernel.h"

namespace {

using kernel_test::read_until;
using kernel_test::RunningKernel;
using kernel_test::send_text;

constexpr char PASSWORD[] = "Qx7#vault";
constexpr char PASSWORD_HEX[] = "51 78 37 23";  // its first bytes as a trace would show them

// The running kernel's tables, opened again through its descriptor of the
// anonymous memory file; -1 when it has none.
int open_kernel_tables(pid_t pid) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("/memfd:bbskernel-tables", 0) == 0) return open(e.path().c_str(), O_RDWR | O_CLOEXEC);
  }
  return -1;
}

bool contains(const bbs::SharedTables& t, const std::string& text) {
  return std::string_view(reinterpret_cast<const char*>(t.base), t.size).find(text) != std::string_view::npos;
}

// Every file under dir that holds text.
std::vector<std::string> files_holding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && kernel_test::read_file(e.path()).find(text) != std::string::npos)
      found.push_back(e.path().string());
  return found;
}

// A caller types everything at once, ahead of each prompt (the password
// at the second prompt is typed before the first is even answered), and
// after "D" keys for the door task. The passwords reach no ring and no
// trace, the keys after "D" reach the task, and the tables are in memory
// only.
TEST(KernelSecrets, PasswordsTypedAheadStayOutOfTheRingsAndTheTrace) {
  RunningKernel k;
  std::string seen = k.path("seen.txt");
  k.add_role_program("tarnwick", "caller-sample " + seen);
  ASSERT_TRUE(k.start({"--lines", "2"}));
  int tables_fd = open_kernel_tables(k.pid);
  ASSERT_GE(tables_fd, 0) << "no anonymous tables file among the kernel's descriptors";
  bbs::SharedTables t;
  ASSERT_TRUE(bbs::map_shared_tables(tables_fd, t));
  close(tables_fd);
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/bbskernel-" + std::to_string(k.pid) + ".tables"));

  int fd = kernel_test::connect_loopback(k.telnet_port);
  std::string got;
  ASSERT_TRUE(read_until(fd, got, "Name: "));
  const std::string pw = PASSWORD;
  send_text(fd, "Vera\ry" + pw + "\r" + pw + "\rV\rC\rS\r01/02/1990\r1\ry");
  ASSERT_TRUE(read_until(fd, got, "Command? ")) << got << k.log;
  EXPECT_TRUE(k.wait_log("new user Vera registered")) << k.log;
  EXPECT_EQ(got.find(pw), std::string::npos) << "echoed";
  send_text(fd, "dabq");
  ASSERT_TRUE(kernel_test::wait_file_has(seen, "seen=<61><62><71>")) << k.log;
  ASSERT_TRUE(read_until(fd, got, "Command? ", 10000)) << got;
  send_text(fd, "g");
  kernel_test::read_to_end(fd, got);
  close(fd);
  ASSERT_TRUE(k.wait_log("line 0: line free")) << k.log;

  // Again, logging in: name and password in one piece, a wrong one first,
  // and keys typed on while the password is checked.
  fd = kernel_test::connect_loopback(k.telnet_port);
  got.clear();
  ASSERT_TRUE(read_until(fd, got, "Name: "));
  send_text(fd, "vera\rnope\r");
  ASSERT_TRUE(read_until(fd, got, "Wrong password.\r\nName: ")) << got << k.log;
  send_text(fd, "vera\r" + pw + "\rzz");
  ASSERT_TRUE(read_until(fd, got, "Command? ")) << got << k.log;
  EXPECT_FALSE(contains(t, pw)) << "a password in the tables";
  got.clear();
  send_text(fd, "g");
  ASSERT_TRUE(read_until(fd, got, "Thanks for calling!")) << got;
  EXPECT_EQ(got.find("z\r\n"), 0u) << "the keys typed meanwhile come first: " << got;
  close(fd);
  ASSERT_TRUE(k.wait_log("line 0: line free", 10000, k.log.find("Vera logged in"))) << k.log;

  std::string trace = kernel_test::read_file(k.trace + "/line0.trace");
  EXPECT_EQ(trace.find(pw), std::string::npos);
  EXPECT_EQ(trace.find(PASSWORD_HEX), std::string::npos);
  // Each password prompt's keys, the CR that ends them included, as a count.
  size_t counted = 0;
  for (size_t at = 0; (at = trace.find(" in  |password, 10 bytes|\n", at)) != std::string::npos; ++at) ++counted;
  EXPECT_EQ(counted, 3u) << trace;
  EXPECT_NE(trace.find(" in  |password, 5 bytes|\n"), std::string::npos) << trace;
  // The other keys are traced as they are read, the name among them.
  EXPECT_NE(trace.find(" in 56  |V|"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" in 61 62 71  |abq|"), std::string::npos) << trace;
  EXPECT_TRUE(files_holding(k.dir, pw).empty());
  bbs::unmap_shared_tables(t);
}

// A trace counts a run of secret keys and writes the count before the
// next event.
TEST(KernelSecrets, TraceCountsSecretKeysAndShowsNone) {
  std::string dir = kernel_test::make_temp_dir();
  kernel::Trace t;
  ASSERT_TRUE(kernel::trace_open(t, dir, 3));
  const uint8_t name[] = {'a'};
  kernel::trace_bytes(t, "in", name, 1);
  for (int i = 0; i < 4; ++i) kernel::trace_secret_key(t);
  kernel::trace_note(t, "next");
  kernel::trace_secret_key(t);
  kernel::trace_close(t);
  std::string text = kernel_test::read_file(dir + "/line3.trace");
  std::vector<std::string> kinds;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    kinds.push_back(text.substr(at + 13, end - at - 13));  // after "HH:MM:SS.mmm "
    at = end + 1;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"in 61  |a|", "in  |password, 4 bytes|", "note  |next|",
                                             "in  |password, 1 byte|"}));
  std::filesystem::remove_all(dir);
}

TEST(StaleTables, NamesOfOldTablesFiles) {
  const struct {
    const char* name;
    pid_t pid;
  } cases[] = {
      {"bbskernel-4242.tables", 4242}, {"bbskernel-1.tables", 1},   {"bbskernel-.tables", 0},
      {"bbskernel-04242.tables", 0},   {"bbskernel-42x.tables", 0}, {"bbskernel-4242.tables.tmp", 0},
      {"xbbskernel-4242.tables", 0},   {"bbskernel-4242", 0},       {"bbskernel-1234567890.tables", 0},
      {"bbskernel--5.tables", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kernel::old_tables_pid(c.name), c.pid) << c.name;
}

// Only plain files of this user named for a process that is gone go.
TEST(StaleTables, OnlyFilesOfGoneKernelsOfThisUserAreRemoved) {
  std::string dir = kernel_test::make_temp_dir();
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  auto name = [&](pid_t pid) { return dir + "/bbskernel-" + std::to_string(pid) + ".tables"; };
  kernel_test::write_file(name(gone), "old");
  kernel_test::write_file(name(getpid()), "running");
  kernel_test::write_file(dir + "/other.tables", "not ours");
  // Process ids above any the system hands out: never running.
  std::filesystem::create_directory(dir + "/bbskernel-999999997.tables");
  std::string target = dir + "/target";
  kernel_test::write_file(target, "pointed at");
  symlink(target.c_str(), (dir + "/bbskernel-999999999.tables").c_str());
  bool root = geteuid() == 0;
  std::string foreign = dir + "/bbskernel-999999998.tables";
  if (root) {
    kernel_test::write_file(foreign, "another user's");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }

  EXPECT_EQ(kernel::remove_stale_tables(dir), 1);
  EXPECT_FALSE(std::filesystem::exists(name(gone)));
  EXPECT_TRUE(std::filesystem::exists(name(getpid())));
  EXPECT_TRUE(std::filesystem::exists(dir + "/other.tables"));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/bbskernel-999999997.tables"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/bbskernel-999999999.tables"));
  EXPECT_TRUE(std::filesystem::exists(target));
  if (root) {
    EXPECT_TRUE(std::filesystem::exists(foreign));
  }
  EXPECT_EQ(kernel::remove_stale_tables(dir + "/missing"), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
