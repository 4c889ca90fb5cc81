// The command-processor program, run for real in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/command_lookup.h"
#include "tests/platform/temp_dir.h"

using platform_test::TempDir;

namespace {

struct Result {
  // The exit status, or -1 when the shell that popen started did not exit normally.
  int status;
  std::string out;
};

// Runs command-processor with the words in `dir`, PATH as given.
Result run(const TempDir& dir, const std::vector<std::string>& words, const std::string& path = "/usr/bin:/bin") {
  // Single quotes hand backslashes, > and < to the program untouched, so no word, path or
  // directory passed in may hold a single quote itself. The PATH setting covers this one command
  // only.
  std::string cmd = "cd '" + dir.path() + "' && PATH='" + path + "' '" CORVANE_BIN_DIR "/command-processor'";
  for (const auto& w : words) cmd += " '" + w + "'";
  // Errors join the output in one string, and the empty standard input lets a shell started
  // without a command end at once.
  cmd += " 2>&1 </dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  // The output is read to its end before pclose, so a program that writes a lot can't block on a
  // full pipe while its end is awaited.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int st = pclose(f);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

void make_executable(const TempDir& d, const std::string& name, const std::string& text) {
  d.write(name, text);
  chmod((d / name).c_str(), 0755);
}

}  // namespace

TEST(CommandProcessor, MissingProgram) {
  TempDir d;
  Result r = run(d, {"/C", "NOSUCHDOOR.EXE", "1"});
  EXPECT_EQ(r.out, "Bad command or file name\n");
  EXPECT_EQ(r.status, 1);
  // A DOS path that leads nowhere gets the same message as a bare name.
  r = run(d, {"/C", "SUB\\NOPE.BAT"});
  EXPECT_EQ(r.out, "Bad command or file name\n");
}

TEST(CommandProcessor, FindsTheFirstWordWhateverItsCase) {
  TempDir d;
  // Status 4 below also shows that the carriage return after "exit 4" does no harm.
  d.write("door.bat", "echo door \"$1\" \"$2\"\r\nexit 4\r\n");  // DOS line ends
  make_executable(d, "Game", "#!/bin/sh\necho game $*\nexit 9\n");
  d.write("Sub/Maint.Sh", "echo maint in $(basename $(pwd))\n");
  Result r = run(d, {"/C", "DOOR.BAT", "/N1", "x"});
  EXPECT_EQ(r.out, "door /N1 x\n");
  EXPECT_EQ(r.status, 4) << "the program's status comes back";
  // Both arguments are empty here, so echo still writes its two separating spaces after "door".
  // The lower-case /c works as well.
  r = run(d, {"/c", "DOOR"});
  EXPECT_EQ(r.out, "door  \n") << "a bare name finds NAME.BAT";
  r = run(d, {"/C", "GAME.EXE", "a", "b"});
  EXPECT_EQ(r.out, "game a b\n") << "NAME.EXE finds the Linux program NAME";
  EXPECT_EQ(r.status, 9);
  // The script prints the name of its working directory. That is the temporary directory and not
  // Sub, so finding a program in a subdirectory doesn't change where it runs.
  r = run(d, {"/C", "sub\\MAINT.SH"});
  EXPECT_EQ(r.out, "maint in " + d.path().substr(d.path().rfind('/') + 1) + "\n");
  // The command may follow /C without a space; the missing second argument leaves the trailing
  // space.
  r = run(d, {"/CDOOR.BAT", "glued"});
  EXPECT_EQ(r.out, "door glued \n");
}

TEST(CommandProcessor, CurrentDirectoryBeforePathThenPath) {
  TempDir d, bin;
  make_executable(bin, "Tool", "#!/bin/sh\necho from path\n");
  make_executable(bin, "other", "#!/bin/sh\necho other from path\n");
  make_executable(d, "other", "#!/bin/sh\necho other here\n");
  // "Tool" exists only in bin and "other" in both places, so the two runs tell the search of PATH
  // from the precedence of the current directory.
  std::string path = bin.path() + ":/usr/bin:/bin";
  EXPECT_EQ(run(d, {"/C", "TOOL"}, path).out, "from path\n");
  EXPECT_EQ(run(d, {"/C", "OTHER"}, path).out, "other here\n");
  // An executable without #! and a non-executable file both go to /bin/sh.
  make_executable(d, "plain", "echo plain $1\n");
  d.write("notexec", "echo notexec\n");
  EXPECT_EQ(run(d, {"/C", "PLAIN", "p"}).out, "plain p\n");
  EXPECT_EQ(run(d, {"/C", "NOTEXEC"}).out, "notexec\n");
  // With the default PATH, sh comes from the system's directories; its arguments and its exit
  // status pass through unchanged.
  EXPECT_EQ(run(d, {"/C", "sh", "-c", "exit 33"}).status, 33);
}

TEST(CommandProcessor, ShellCommandAndNoCommand) {
  TempDir d;
  // The redirections make it a shell command, whether > and < stand apart or are glued to the
  // name. COMMAND.COM alone doesn't count.
  EXPECT_TRUE(platform::is_shell_command({"COMMAND.COM", ">", "GATE1", "<", "GATE1"}));
  EXPECT_TRUE(platform::is_shell_command({"command.com", ">gate1", "<gate1"}));
  EXPECT_FALSE(platform::is_shell_command({"COMMAND.COM"}));
  // The shell reads standard input: here an empty one, so it ends at once.
  Result r = run(d, {"/C", "COMMAND.COM", ">", "GATE1", "<", "GATE1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(run(d, {"/C"}).status, 0);
}
