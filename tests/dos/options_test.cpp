// dosdoor's command line and the DOSBox configuration it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/dosdoor/options.h"

namespace {

using dosdoor::Options;

// One command line and its expected outcome. The loop uses error twice: null means the parse must
// succeed, and otherwise it is text the message must contain, so a refusal for the wrong reason
// fails too.
struct Case {
  std::vector<std::string> args;
  const char* error;  // a part of the reason; nullptr: accepted
};

TEST(DosdoorOptions, RefusesWhatItCannotRun) {
  // The accepted row with 125 letters is the other side of this limit: 125 and the blank make 126,
  // while 126 and the blank make 127.
  const std::string long_word(126, 'A');  // with its blank, one more than a command tail holds
  // Several rows sit on an edge: 99 cycles are refused and 100 accepted, and d= followed by D=
  // counts as the same drive because case is ignored.
  const std::vector<Case> cases = {
      {{}, "no DOS command"},
      {{"--"}, "no DOS command"},
      {{"--cycles"}, "--cycles wants a value"},
      {{"--cycles", "99", "--", "X"}, "--cycles wants a number"},
      {{"--cycles", "1000001", "--", "X"}, "--cycles wants a number"},
      {{"--cycles", "12x", "--", "X"}, "--cycles wants a number"},
      {{"--drive", "C", "--", "X"}, "LETTER=DIR"},
      {{"--drive", "Z=/tmp", "--", "X"}, "C to Y"},
      {{"--drive", "A=/tmp", "--", "X"}, "C to Y"},
      {{"--drive", "d=/tmp", "--drive", "D=/var", "--", "X"}, "given twice"},
      {{"--drive", "D=/tmp/a\"b", "--", "X"}, "quote"},
      {{"--drive", "D=/tmp/a\nb", "--", "X"}, "control character"},
      {{"--speed", "9", "--", "X"}, "unknown option --speed"},
      {{"--", "DOOR.EXE", "line\rtwo"}, "control character"},
      {{"--", "DOOR.EXE", "\x1b[2J"}, "control character"},
      {{"--", "DOOR.EXE", long_word}, "longer than 126"},
      // accepted
      {{"--", "DOOR.EXE", std::string(125, 'A')}, nullptr},
      {{"DOOR.EXE", "C:\\NODE2\\DOOR.SYS"}, nullptr},
      {{"--cycles", "100", "--drive", "e=/tmp", "--", "GAME.BAT", "2"}, nullptr},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so a message left by an earlier row cannot satisfy the search below.
    Options o;
    std::string error;
    bool ok = dosdoor::parse_options(c.args, o, error);
    std::string shown;
    // The brackets show where each argument begins and ends, which matters for rows holding blanks
    // or control characters.
    for (const auto& a : c.args) shown += "[" + a + "]";
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << shown << ": " << error;
    } else {
      EXPECT_FALSE(ok) << shown;
      EXPECT_NE(error.find(c.error), std::string::npos) << shown << ": " << error;
    }
  }
}

TEST(DosdoorOptions, DrivesCyclesAndTheCommand) {
  Options o;
  std::string error;
  // There is no -- here: the first word that is neither an option nor an option's value starts the
  // command. The lower-case d must come out as D.
  ASSERT_TRUE(dosdoor::parse_options({"--drive", "d=/srv/doors", "--cycles", "5000", "LORD.EXE", "C:\\NODE2\\DOOR.SYS"},
                                     o, error));
  // Fatal on a mismatch, since the lines below index both entries.
  ASSERT_EQ(o.drives.size(), 2u);
  EXPECT_EQ(o.drives[0].letter, 'C');  // the current directory unless given, always first
  EXPECT_EQ(o.drives[0].dir, ".");
  EXPECT_EQ(o.drives[1].letter, 'D');
  EXPECT_EQ(o.drives[1].dir, "/srv/doors");
  EXPECT_EQ(o.cycles, 5000);
  EXPECT_EQ(o.command, (std::vector<std::string>{"LORD.EXE", "C:\\NODE2\\DOOR.SYS"}));
  EXPECT_EQ(dosdoor::own_drive(o), 'Y');

  // The same Options is parsed into again, so the 5000 cycles and the old drives must not survive.
  // C: is given second yet must still come first.
  ASSERT_TRUE(dosdoor::parse_options({"--drive", "Y=/a", "--drive", "C=/b", "--", "X"}, o, error));
  EXPECT_EQ(o.drives[0].letter, 'C');
  EXPECT_EQ(o.drives[0].dir, "/b");
  EXPECT_EQ(o.cycles, dosdoor::DEFAULT_CYCLES);
  // With Y: taken by a --drive, dosdoor's own drive moves down to the next letter, X.
  EXPECT_EQ(dosdoor::own_drive(o), 'X');
}

// Run by the host: C: the door's own directory, D: its node's; a --drive
// of either letter wins, and the others come on top.
TEST(DosdoorOptions, TheHostNamesTheDoorsAndTheNodesDirectories) {
  // The final 1 replaces a value already in the environment, so the result does not depend on
  // where the test is run.
  setenv("CORVANE_DOOR_DIR", "/srv/bbs/doors/lord", 1);
  setenv("CORVANE_NODE_DIR", "/srv/bbs/NODE2", 1);
  Options o;
  std::string error;
  struct Case {
    std::vector<std::string> args;
    std::string c, d, e;
  };
  const Case cases[] = {
      {{"LORD.EXE"}, "/srv/bbs/doors/lord", "/srv/bbs/NODE2", ""},
      {{"--drive", "E=/games", "LORD.EXE"}, "/srv/bbs/doors/lord", "/srv/bbs/NODE2", "/games"},
      {{"--drive", "C=/other", "LORD.EXE"}, "/other", "/srv/bbs/NODE2", ""},
      {{"--drive", "D=/mine", "LORD.EXE"}, "/srv/bbs/doors/lord", "/mine", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(dosdoor::parse_options(c.args, o, error)) << error;
    // Looking up a letter that was not mounted yields an empty string, which is how an empty e in
    // a row says there must be no drive E:.
    std::map<char, std::string> mounted;
    for (const auto& d : o.drives) mounted[d.letter] = d.dir;
    EXPECT_EQ(o.drives[0].letter, 'C');
    EXPECT_EQ(mounted['C'], c.c);
    EXPECT_EQ(mounted['D'], c.d);
    EXPECT_EQ(mounted['E'], c.e);
  }
  // The environment belongs to the whole process: left set, these would change the C: that other
  // tests expect to be the current directory.
  unsetenv("CORVANE_DOOR_DIR");
  unsetenv("CORVANE_NODE_DIR");
}

TEST(DosdoorOptions, ResolvesDrivesToDirectories) {
  Options o;
  std::string error;
  std::filesystem::path here = std::filesystem::current_path();
  // No C: is given, so the first entry is the default "." and must be resolved to the full path of
  // the current directory.
  ASSERT_TRUE(dosdoor::parse_options({"--drive", "D=/", "--", "X"}, o, error));
  ASSERT_TRUE(dosdoor::resolve_drives(o, error)) << error;
  EXPECT_EQ(o.drives[0].dir, here.string());
  EXPECT_EQ(o.drives[1].dir, "/");

  // Parsing does not look at the disk, so a missing directory passes here and is refused only by
  // resolve_drives.
  ASSERT_TRUE(dosdoor::parse_options({"--drive", "D=/no/such/place", "--", "X"}, o, error));
  EXPECT_FALSE(dosdoor::resolve_drives(o, error));
  EXPECT_NE(error.find("drive D: /no/such/place is not a directory"), std::string::npos) << error;
}

// The node's directory: --node, else the directory of the first file the
// DOS command names on a mounted drive, its names matched without regard
// to case; none when the command names no such file.
TEST(DosdoorOptions, NodeDirectoryFromTheOptionOrTheDropFile) {
  namespace fs = std::filesystem;
  fs::path data = test_support::fresh_dir("dosdoor-node");
  fs::create_directories(data / "NODE2");
  // Makes C:\DOORS\LORD a real directory, so its row shows that an existing directory is passed
  // over in favour of the file named after it.
  fs::create_directories(data / "doors" / "lord");
  test_support::write_file(data / "NODE2" / "DOOR.SYS", "COM1:\r\n");
  // This file exists so that the bare-word and ".." rows come out empty because of how the name is
  // written, not because nothing is there.
  test_support::write_file(data / "GAMES.DAT", "");
  const std::string node = (data / "NODE2").string();
  struct NodeCase {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<NodeCase> cases = {
      {{"--", "LORD.EXE", "C:\\NODE2\\DOOR.SYS"}, node},
      {{"--", "LORD.EXE", "c:\\node2\\door.sys"}, node},
      {{"--", "LORD.EXE", "/P", "NODE2\\Door.Sys"}, node},                 // relative to C:\ ; the switch is no file
      {{"--", "LORD.EXE", "C:\\DOORS\\LORD", "C:NODE2\\DOOR.SYS"}, node},  // a directory is not the drop file
      {{"--", "LORD.EXE", "GAMES.DAT"}, ""},                               // a bare word is no DOS path
      {{"--", "LORD.EXE", "C:\\NODE2\\..\\GAMES.DAT"}, ""},                // never up a level
      {{"--", "LORD.EXE", "D:\\NODE2\\DOOR.SYS"}, ""},                     // no drive D:
      {{"--", "LORD.EXE", "C:\\NODE3\\DOOR.SYS"}, ""},                     // not there
      {{"--node", (data / "doors").string(), "--", "LORD.EXE", "C:\\NODE2\\DOOR.SYS"}, (data / "doors").string()},
  };
  for (const NodeCase& c : cases) {
    Options o;
    std::string error;
    // The drive has to go in front of the row's own arguments, because everything after -- belongs
    // to the DOS command.
    std::vector<std::string> args = {"--drive", "C=" + data.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_TRUE(dosdoor::parse_options(args, o, error)) << error;
    ASSERT_TRUE(dosdoor::resolve_drives(o, error)) << error;
    EXPECT_EQ(o.node_dir, c.want) << c.args.back();
  }

  Options o;
  std::string error;
  // As with drives, a --node directory that does not exist passes parsing and is refused when
  // resolved; --node without a value already fails in parsing.
  ASSERT_TRUE(dosdoor::parse_options({"--node", (data / "none").string(), "--", "X"}, o, error));
  EXPECT_FALSE(dosdoor::resolve_drives(o, error));
  EXPECT_NE(error.find("--node: " + (data / "none").string() + " is not a directory"), std::string::npos) << error;
  EXPECT_FALSE(dosdoor::parse_options({"--node"}, o, error));
  fs::remove_all(data);
}

// The lines of the configuration, for looking one up.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without a newline still counts. "a\nb" gives "a" and "b", and a closing newline
    // adds no empty line, since at then equals the size and the loop ends.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST(DosdoorOptions, ConfigurationDialsThePortAndRunsTheDoorBetweenDriverAndEnd) {
  Options o;
  std::string error;
  ASSERT_TRUE(dosdoor::parse_options(
      {"--drive", "C=/data", "--drive", "E=/games", "--cycles", "8000", "--", "LORD.BAT", "C:\\NODE3\\DOOR.SYS"}, o,
      error));
  // The drives have not been through resolve_drives, so /data and /games need not exist and must
  // appear in the mount lines exactly as given.
  std::string config = dosdoor::dosbox_config(o, 40123, "/tmp/dosdoor.abc");
  std::vector<std::string> lines = lines_of(config);
  // Compares whole lines, so "cycles=fixed 80000" would not pass for "cycles=fixed 8000".
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("serial1=nullmodem server:127.0.0.1 port:40123 transparent:1 txdelay:0"));
  EXPECT_TRUE(has("cycles=fixed 8000"));
  EXPECT_TRUE(has("nosound=true"));
  EXPECT_TRUE(has("output=surface"));

  // The autoexec section, in order, ending DOSBox.
  auto start = std::find(lines.begin(), lines.end(), "[autoexec]");
  // Must stop here on failure, because start + 1 below would step past the end.
  ASSERT_NE(start, lines.end());
  // Takes everything to the end of the text, so the section must be the last one and nothing may
  // follow exit.
  std::vector<std::string> autoexec(start + 1, lines.end());
  EXPECT_EQ(autoexec, (std::vector<std::string>{
                          "@echo off",
                          "mount C \"/data\"",
                          "mount E \"/games\"",
                          "mount Y \"/tmp/dosdoor.abc\"",
                          "Y:\\CVSHARE.COM Y",
                          "Y:\\CVFOSSIL.COM 115200",
                          "C:",
                          "cd \\",
                          "call LORD.BAT C:\\NODE3\\DOOR.SYS",
                          "Y:\\DOOREND.COM Y:\\DOOREND.DAT",
                          "exit",
                      }));
}

}  // namespace
