// DOORS.CFG and the box each game gets: a table of games and their paths.
#include "host/data/door_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

using host::DoorPlaces;
using host::DoorSettings;
using platform::BoxAccess;
using platform::DoorBox;

namespace {

const char* const RULES =
    "# loosening\n"
    "LORD.BAT  write /srv/lord-shared\n"
    "lord.bat  read  scores\n"
    "NET.SH network\n"
    "OLD.BAT   Unconfined\n"
    "SLOW.SH cpu 7200\n"
    "BAD.SH fly away\n"
    "BAD.SH cpu lots\n"
    "LONELY.SH\n"
    "BAD.SH write\n";

// A path of the box with its access, "W" or "R"; "-" when absent.
std::string access_of(const DoorBox& box, const std::string& path) {
  // Only an entry with exactly this path counts: a file below a listed directory still gives "-".
  // The "+" marks an entry with give_to_account set, so "W+" and "W" are different answers.
  for (const auto& p : box.paths)
    if (p.path == path) return std::string(p.access == BoxAccess::Write ? "W" : "R") + (p.give_to_account ? "+" : "");
  return "-";
}

// Everything but the program is fixed, so boxes differ only through the game's path and its
// settings. An empty program means the game's file was not found.
DoorPlaces places(const std::string& program) {
  DoorPlaces p;
  p.program = program;
  p.node_dir = "/srv/bbs/data/NODE2";
  p.data_dir = "/srv/bbs/data";
  p.program_dirs = {"/opt/corvane/bin"};
  return p;
}

}  // namespace

TEST(DoorRules, EachGameGetsItsOwnPlacesAndWhatTheFileAdds) {
  std::vector<std::string> problems;
  host::DoorRules rules = host::parse_door_rules(RULES, "/srv/bbs/data", problems);
  struct Case {
    // The name looked up in the rules. It is separate from the program's path, so "lord.BAT" can
    // check that the lookup ignores case.
    const char* filename;
    const char* program;
    // Only the paths listed here are checked; further entries in the box go unnoticed. To assert
    // that a path is absent, list it with "-".
    std::vector<std::pair<std::string, std::string>> paths;  // path, access_of
    bool network;
    bool confined;
    int cpu;
  };
  // A relative path in the rules is taken from the data directory: "read scores" becomes
  // /srv/bbs/data/scores. A game without a line, such as GUESS.SH, gets the defaults: no network,
  // confined, BOX_CPU_SECONDS.
  const Case cases[] = {
      {"GUESS.SH",
       "/srv/bbs/data/doors/guess.sh",
       {{"/srv/bbs/data/doors", "W+"},
        {"/srv/bbs/data/NODE2", "W+"},
        {"/usr", "R"},
        {"/etc", "R"},
        {"/opt/corvane/bin", "R"},
        {"/srv/bbs/data", "-"},
        {"/tmp", "-"}},
       false,
       true,
       platform::BOX_CPU_SECONDS},
      {"lord.BAT",
       "/srv/doors/lord/LORD.BAT",
       {{"/srv/doors/lord", "W+"}, {"/srv/lord-shared", "W"}, {"/srv/bbs/data/scores", "R"}},
       false,
       true,
       platform::BOX_CPU_SECONDS},
      {"NET.SH",
       "/srv/bbs/data/doors/net/net.sh",
       {{"/srv/bbs/data/doors/net", "W+"}},
       true,
       true,
       platform::BOX_CPU_SECONDS},
      {"OLD.BAT", "/srv/bbs/data/doors/old/old.bat", {}, false, false, platform::BOX_CPU_SECONDS},
      {"SLOW.SH", "/srv/bbs/data/doors/slow.sh", {}, false, true, 7200},
      // A game's file among the data files, the system's or the host's:
      // that file alone, never its directory.
      {"INDATA.SH",
       "/srv/bbs/data/indata.sh",
       {{"/srv/bbs/data", "-"}, {"/srv/bbs/data/indata.sh", "R"}},
       false,
       true,
       platform::BOX_CPU_SECONDS},
      {"SYS",
       "/usr/lib/no-such-door/door",
       {{"/usr/lib/no-such-door", "-"}, {"/usr/lib/no-such-door/door", "R"}},
       false,
       true,
       platform::BOX_CPU_SECONDS},
      {"TOOL", "/opt/corvane/bin/tool", {{"/opt/corvane/bin/tool", "R"}}, false, true, platform::BOX_CPU_SECONDS},
      {"TMP.SH", "/tmp/tmp.sh", {{"/tmp", "-"}, {"/tmp/tmp.sh", "R"}}, false, true, platform::BOX_CPU_SECONDS},
      // A game whose file is not found still gets its node's directory.
      {"MISSING.SH", "", {{"/srv/bbs/data/NODE2", "W+"}}, false, true, platform::BOX_CPU_SECONDS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    DoorBox box = host::door_box(places(c.program), host::settings_for(rules, c.filename));
    for (const auto& [path, want] : c.paths) EXPECT_EQ(access_of(box, path), want) << path;
    EXPECT_EQ(box.network, c.network);
    EXPECT_EQ(box.confined, c.confined);
    EXPECT_EQ(box.cpu_seconds, c.cpu);
    EXPECT_EQ(box.max_processes, 64);
    // Temporary files are sent to the node's directory, which the box may write, since /tmp is not
    // among its paths.
    EXPECT_NE(std::find(box.environment.begin(), box.environment.end(), "TMPDIR=/srv/bbs/data/NODE2"),
              box.environment.end());
  }
  // An assertion that stops the test, because the lines below index the vector up to 3.
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0], "DOORS.CFG line 7: \"fly away\" is no setting (read, write, network, unconfined, cpu)");
  EXPECT_EQ(problems[1], "DOORS.CFG line 8: cpu wants a number of seconds from 1 to 86400");
  EXPECT_EQ(problems[2],
            "DOORS.CFG line 9: a game's file name wants a setting after it (read, write, network, unconfined, cpu)");
  EXPECT_EQ(problems[3], "DOORS.CFG line 10: write wants a path");
}

TEST(DoorRules, TheEditorLineSaysTheBox) {
  std::vector<std::string> problems;
  host::DoorRules rules = host::parse_door_rules(RULES, "/srv/bbs/data", problems);
  EXPECT_EQ(host::box_line(host::settings_for(rules, "GUESS.SH")), "own dir, NODE<n>, no network");
  // The extra paths follow the order of the file, write before read, and the relative one is shown
  // already joined to the data directory.
  EXPECT_EQ(host::box_line(host::settings_for(rules, "LORD.BAT")),
            "own dir, NODE<n>, write /srv/lord-shared, read /srv/bbs/data/scores, no network");
  EXPECT_EQ(host::box_line(host::settings_for(rules, "NET.SH")), "own dir, NODE<n>, network");
  // Unconfined replaces the whole line, as no directory or network limit is left to name.
  EXPECT_EQ(host::box_line(host::settings_for(rules, "OLD.BAT")), "unconfined");
  // The cpu part shows only for a game whose rules set it; the lines above have none.
  EXPECT_EQ(host::box_line(host::settings_for(rules, "SLOW.SH")), "own dir, NODE<n>, no network, cpu 7200s");
}
