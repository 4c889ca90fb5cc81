// A program in a door box: what it may reach and what it may not, run for
// real through the spawner.
#include "platform/door_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/spawn.h"
#include "tests/platform/temp_dir.h"

using namespace platform;
using platform_test::TempDir;

namespace {

// A box with `own` writable (and handed to the door's account on a root
// host), the system readable.
DoorBox box_for(const std::string& own) {
  DoorBox box;
  box.paths.push_back({own, BoxAccess::Write, true});
  for (const char* sys : {"/usr", "/lib", "/lib64", "/bin", "/etc", "/proc"})
    box.paths.push_back({sys, BoxAccess::Read});
  return box;
}

bool can_confine() { return box_support().landlock_abi > 0; }

}  // namespace

TEST(DoorBox, TheDoorReachesItsOwnDirectoryAndNothingElse) {
  if (!can_confine()) GTEST_SKIP() << "no Landlock here";
  TempDir own, other;
  other.write("secret.txt", "top secret\n");
  chmod(other.path().c_str(), 0755);
  chmod((other / "secret.txt").c_str(), 0644);
  // Someone else's links from the door's directory to files outside it: a
  // root host hands neither file to the door's account.
  ASSERT_EQ(symlink((other / "secret.txt").c_str(), (own / "planted").c_str()), 0);
  other.write("hard.txt", "linked\n");
  ASSERT_EQ(link((other / "hard.txt").c_str(), (own / "hard").c_str()), 0);
  // One line of the script a line here.
  // clang-format off
  std::string script =
      "cd '" + own.path() + "' && exec >answers\n"
      "try() { if eval \"$2\" >/dev/null 2>&1; then echo \"$1 yes\"; else echo \"$1 no\"; fi; }\n"
      "try write-own 'echo mine > mine.txt'\n"
      "try read-own 'cat mine.txt'\n"
      "try read-outside 'cat " + (other / "secret.txt") + "'\n"
      "try write-outside 'echo x > " + (other / "new.txt") + "'\n"
      "try write-tmp 'echo x > /tmp/corvane-box-test-$$'\n"
      "try planted-link 'cat planted'\n"
      "ln -s '" + (other / "secret.txt") + "' own-link\n"
      "try own-link 'cat own-link'\n"
      "try read-system 'cat /etc/hostname || cat /etc/passwd'\n"
      "try list-outside 'ls " + other.path() + "'\n"
      "try signal-parent 'kill -0 " + std::to_string(getpid()) + "'\n";
  // clang-format on
  own.write("door.sh", script);
  DoorBox box = box_for(own.path());
  int status = spawner().run_and_wait({"/bin/sh", own / "door.sh"}, false, "", false, &box);
  ASSERT_EQ(status, 0) << spawner().start_error();
  std::string answers = own.read("answers");
  for (const char* expected : {"write-own yes", "read-own yes", "read-outside no", "write-outside no", "write-tmp no",
                               "planted-link no", "own-link no", "read-system yes", "list-outside no"})
    EXPECT_NE(answers.find(std::string(expected) + "\n"), std::string::npos) << expected << " in:\n" << answers;
  if (box_support().landlock_abi >= 6) {
    EXPECT_NE(answers.find("signal-parent no\n"), std::string::npos) << answers;
  }
  EXPECT_FALSE(std::ifstream(other / "new.txt").good());
  if (geteuid() == 0) {
    struct stat st {};
    ASSERT_EQ(stat((own / "mine.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "a root host never runs a door as root";
    for (const char* outside : {"secret.txt", "hard.txt"}) {
      ASSERT_EQ(stat((other / outside).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << outside << " was handed over through a link";
    }
  }
}

TEST(DoorBox, ProcessesAndCpuAreBounded) {
  if (!can_confine()) GTEST_SKIP() << "no Landlock here";
  TempDir own;
  // The shell that starts them notes each process it could start (a new
  // $!) and ends at the first refusal; the one that counts them lives on.
  // clang-format off
  own.write("forks.sh",
            "cd '" + own.path() + "' && exec >out\n"
            "( i=0; last=; while [ $i -lt 40 ]; do sleep 2 & [ \"$!\" != \"$last\" ] && echo x >>started;"
            " last=$!; i=$((i+1)); done ) 2>/dev/null\n"
            "n=0; while read l; do n=$((n+1)); done <started; echo started $n\n");
  // clang-format on
  DoorBox box = box_for(own.path());
  box.max_processes = 8;
  ASSERT_EQ(spawner().run_and_wait({"/bin/sh", own / "forks.sh"}, false, "", false, &box), 0)
      << spawner().start_error();
  std::string out = own.read("out");
  size_t at = out.find("started ");
  ASSERT_NE(at, std::string::npos) << out;
  int started = std::stoi(out.substr(at + 8));
  EXPECT_LE(started, 8) << out;
  EXPECT_GE(started, 4) << "processes within the bound start: " << out;

  own.write("spin.sh", "while :; do :; done\n");
  box.cpu_seconds = 1;
  int status = spawner().run_and_wait({"/bin/sh", own / "spin.sh"}, false, "", false, &box);
  EXPECT_EQ(status, 128 + SIGXCPU) << "killed at its CPU limit";
}

TEST(DoorBox, ARootHostRefusesToRunDoorsAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only a root host takes another account";
  TempDir own;
  setenv("CORVANE_USER", "root", 1);
  DoorBox box = box_for(own.path());
  EXPECT_EQ(spawner().run_and_wait({"/bin/true"}, false, "", false, &box), -1);
  EXPECT_NE(spawner().start_error().find("never run as root"), std::string::npos) << spawner().start_error();
  setenv("CORVANE_USER", "no-such-account-here", 1);
  EXPECT_EQ(spawner().run_and_wait({"/bin/true"}, false, "", false, &box), -1);
  EXPECT_NE(spawner().start_error().find("no-such-account-here"), std::string::npos) << spawner().start_error();
  unsetenv("CORVANE_USER");
}

// A machine without Landlock (or without a way to keep doors off the
// network) is said once at start; CORVANE_DOOR_BOX=require (the box's
// `required`) then refuses doors, otherwise they run with what there is.
TEST(DoorBox, AMachineThatCannotConfineSaysSoAndRefusesWhenRequired) {
  struct Case {
    BoxSupport support;
    bool said;
    bool refused_when_required;
  };
  // clang-format off
  const Case cases[] = {
      {{0, false}, true, true},
      {{0, true}, true, true},
      {{3, false}, true, true},  // file rules, but the network stays open
      {{3, true}, false, false},
      {{4, false}, false, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.support.landlock_abi) + (c.support.namespaces ? " with namespaces" : ""));
    std::string note = box_support_note(c.support);
    EXPECT_EQ(!note.empty(), c.said) << note;
    if (c.said) {
      EXPECT_NE(note.find("CORVANE_DOOR_BOX=require"), std::string::npos) << note;
    }
    TempDir own;
    DoorBox box = box_for(own.path());
    box.required = true;
    BoxStart start;
    std::string error;
    EXPECT_EQ(start.prepare(box, "", error, c.support), !c.refused_when_required) << error;
    if (c.refused_when_required) {
      EXPECT_NE(error.find("CORVANE_DOOR_BOX=require"), std::string::npos) << error;
    }
    box.required = false;
    BoxStart best;
    EXPECT_TRUE(best.prepare(box, "", error, c.support)) << error;
  }
}
