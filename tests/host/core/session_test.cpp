// The caller session over the fake link: menu bytes, the prompt, command
// matching, the checks before a launch, paging, the sysop commands and Q.
#include "host/core/session.h"

#include "host/core/door_launch.h"
#include "host/data/host_state.h"
#include "host/term/input.h"
#include "tests/host/support/session_fixture.h"
#include "host/term/port_driver.h"
#include "tests/host/support/pause_watch.h"

namespace {

using namespace session_test;

std::string pad(const std::string& s, size_t width, bool right) {
  std::string fill(s.size() < width ? width - s.size() : 0, ' ');
  return right ? fill + s : s + fill;
}

// One generated-menu entry as a graphics caller receives it.
std::string entry(const std::string& command, const std::string& title) {
  return std::string(C) + pad(command, 3, true) + B + ") " + T + pad(title, 30, false) + OFF;
}
std::string entry_plain(const std::string& command, const std::string& title) {
  return pad(command, 3, true) + ") " + pad(title, 30, false);
}
std::string header() { return std::string("\x1b[2J") + T + "Header\r\n\r\n" + OFF; }

class Session : public SessionTest {
 protected:
  void run(const std::string& keys) {
    typing.push_back(keys);
    host::run_session();
  }
  int count(const std::string& what) const {
    int n = 0;
    for (size_t at = port.sent.find(what); at != std::string::npos; at = port.sent.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(Session, GeneratedMenuWithGraphicsPairsTheEntries) {
  caller_is("Ann Caller", 1);
  add_game({"Alpha", "A"});
  add_game({"Hidden", "!H"});
  add_game({"Bravo Game", "BR"});
  add_game({"Elsewhere", "E", 2});
  add_game({"Charlie", "CCC"});
  add_game({"Delta", "D"});
  run("Q\r");
  EXPECT_EQ(port.sent, "\xA7" + header() + entry("A", "Alpha") + entry("BR", "Bravo Game") + "\r\n" +
                           entry("CCC", "Charlie") + entry("D", "Delta") + "\r\n" + prompt() + quit_bytes());
  EXPECT_EQ(pause_before("\xE5"), 1000);
  EXPECT_FALSE(port.carrier_on);
  EXPECT_TRUE(host::in_session);  // the idle loop clears it
  EXPECT_STREQ(host::status_user, "Ann Caller");
}

TEST_F(Session, GeneratedMenuWithoutGraphicsLeavesAnOddEntryOpen) {
  caller_is("Bob", 0);
  add_game({"Alpha", "A"});
  add_game({"Bravo", "B"});
  add_game({"Charlie", "C"});
  run("Q\r");
  EXPECT_EQ(port.sent, "\xA7\r\n\r\nHeader\r\n\r\n" + entry_plain("A", "Alpha") + entry_plain("B", "Bravo") + "\r\n" +
                           entry_plain("C", "Charlie") + prompt_plain() +
                           "Q\r\nReturning you to the bbs.......\r\n\xE5");
}

TEST_F(Session, NewsComesFirstAndTheNameIsCutToTwentyForTheStatusBar) {
  caller_is("Abcdefghijklmnopqrstuvwx", 1);  // 24 characters
  write_file("news.txt", "Hello\n");
  run(" Q\r");
  std::string news =
      std::string("\xA7") + T + "Hello\r\n" + OFF + "\r\n" + T + "Press the any key to continue...." + OFF;
  EXPECT_EQ(port.sent.substr(0, news.size()), news);
  EXPECT_STREQ(host::status_user, "Abcdefghijklmnopqrst");
}

TEST_F(Session, ScreenFileOfTheSetAndGraphicsReplacesTheList) {
  struct Case {
    int graphics;
    const char* shown;
    const char* not_shown;
  };
  for (Case c : {Case{0, "plain screen", "colour screen"}, Case{1, "colour screen", "plain screen"}}) {
    SCOPED_TRACE(c.graphics);
    port.take_sent();
    write_file("screen2.ASC", "plain screen");
    write_file("SCREEN2.ans", "colour screen");  // found whatever the case
    caller_is("Ann", c.graphics);
    host::game_count = 0;
    add_game({"Alpha", "A", 2});
    host::current_menu_set = 2;
    port.carrier_on = true;
    run(" Q\r");
    EXPECT_NE(port.sent.find(c.shown), std::string::npos);
    EXPECT_EQ(port.sent.find(c.not_shown), std::string::npos);
    EXPECT_EQ(port.sent.find("Header"), std::string::npos);
    EXPECT_EQ(port.sent.find("Alpha"), std::string::npos);
  }
}

TEST_F(Session, PagingGoesToTheSetsThatHoldAGame) {
  struct Case {
    std::vector<int> sets;
    int from;
    const char* key;
    int to;
  };
  const Case cases[] = {
      {{1, 3}, 1, ">", 3}, {{1, 3}, 3, ">", 1},   {{1, 3}, 1, "<", 3},   {{1, 3}, 3, "<", 1},
      {{2, 3}, 3, ">", 1}, {{1, 10}, 1, ">", 10}, {{1, 10}, 10, ">", 1}, {{2}, 2, "<", 2},
      {{}, 5, "<", 1},     {{}, 5, ">", 1},       {{4}, 2, ">>", 4},     {{1, 3}, 1, "<x", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + c.key);
    host::game_count = 0;
    for (int set : c.sets) add_game({"Game", "G", set});
    host::current_menu_set = static_cast<int16_t>(c.from);
    port.carrier_on = true;
    caller_is("Ann", 1);
    run(std::string(c.key) + "\rQ\r");
    EXPECT_EQ(host::current_menu_set, c.to);
  }
}

TEST_F(Session, SetWithOnlyHiddenGamesIsPagedToAndListsNothing) {
  caller_is("Ann", 1);
  add_game({"Alpha", "A", 1});
  add_game({"Secret", "!S", 2});
  run(">\rQ\r");
  EXPECT_EQ(host::current_menu_set, 2);
  std::string second_menu = header() + prompt();
  EXPECT_NE(port.sent.find(">" + second_menu + "Q"), std::string::npos);
}

TEST_F(Session, CommandsMatchWholeAndIgnoringCaseOnlyInTheirOwnSet) {
  caller_is("Ann", 1);
  add_game({"Alpha", "A"});
  add_game({"Other", "O", 2});
  add_game({"Hidden", "!H"});
  typing.push_back("a\r");                        // selects A: a game runs
  typing.push_back("a \rAB\rO\r!H\rXYZ\r\rQ\r");  // after the game: nothing runs
  host::run_session();
  ASSERT_EQ(spawner.runs.size(), 1u);
  EXPECT_EQ(spawner.runs[0][2], "DOOR.BAT");
  // Each refused text brings the menu straight back, without a message.
  for (const char* echoed : {"a ", "AB", "O", "XYZ"})
    EXPECT_NE(port.sent.find(std::string(echoed) + "\x1b[2J"), std::string::npos) << echoed;
  EXPECT_EQ(requests, 2);  // session start and after the game
}

TEST_F(Session, AgeAndGraphicsRefusalsPauseAndReturnToTheMenu) {
  caller_is("Kid", 0, 12);
  add_game({"Grown", "G", 1, 0, 0, 18});
  add_game({"Ansi", "N", 1, 0, 0, 0, 1});
  add_game({"Exactly", "X", 1, 0, 0, 12});
  run("G\rN\rX\rQ\r");
  const std::string young = "G\r\nYou are to young to play that game....\r\n";
  const std::string ansi = "N\r\nThat game requires ANSI graphics or better.\r\n";
  EXPECT_NE(port.sent.find(young), std::string::npos);
  EXPECT_NE(port.sent.find(ansi), std::string::npos);
  size_t after_young = port.sent.find(young) + young.size();
  EXPECT_EQ(sent_at[after_young] - sent_at[after_young - 1], 500);
  size_t after_ansi = port.sent.find(ansi) + ansi.size();
  EXPECT_EQ(sent_at[after_ansi] - sent_at[after_ansi - 1], 500);
  ASSERT_EQ(spawner.runs.size(), 1u);  // the caller of exactly the minimum age plays
}

// A caller whose block names a game goes straight into it (any menu set)
// through the menu's checks, and back to the BBS afterwards; a game that
// is hidden or unknown brings the menu as usual; the next session without
// a DOOR line is an ordinary one.
TEST_F(Session, GameAskedForByItsCommand) {
  const struct {
    const char* door;
    int age;
    int graphics;
    const char* ran;    // the game's file, or none
    const char* shown;  // what the caller reads before leaving
    bool menu;
  } cases[] = {
      {"o", 30, 1, "OTHER.BAT", "Loading Other", false},
      {"G", 0, 1, nullptr, "You are to young to play that game....", false},  // an unknown birth date is age 0
      {"N", 30, 0, nullptr, "That game requires ANSI graphics or better.", false},
      {"L", 30, 1, nullptr, "That game is in use by another node.", false},
      {"!H", 30, 1, nullptr, "Header", true},
      {"ZZ", 30, 1, nullptr, "Header", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.door);
    host::game_count = 0;
    add_game({"Alpha", "A"});
    add_game({"Other", "O", 2, 0, 0, 0, 0, "OTHER.BAT"});
    add_game({"Hidden", "!H"});
    add_game({"Grown", "G", 1, 0, 0, 18});
    add_game({"Ansi", "N", 1, 0, 0, 0, 1});
    add_game({"Locked", "L", 1, 1});
    write_file("GAME5.LOK", "");  // an older host's lock: never taken over
    write_file("news.txt", "Hello\n");
    spawner.runs.clear();
    port.take_sent();
    port.carrier_on = true;
    host::current_menu_set = 1;
    caller_is("Ann@vert", c.graphics, c.age);
    block.insert(block.find("END:"), std::string("DOOR: ") + c.door + "\r");
    if (c.menu) typing.push_back(" Q\r");
    host::run_session();
    typing.clear();
    EXPECT_NE(port.sent.find(c.shown), std::string::npos) << port.sent;
    EXPECT_EQ(port.sent.find("Hello") != std::string::npos, c.menu);  // the news only with the menu
    if (c.ran) {
      ASSERT_EQ(spawner.runs.size(), 1u);
      EXPECT_EQ(spawner.runs[0][2], c.ran);
    } else {
      EXPECT_TRUE(spawner.runs.empty());
    }
    EXPECT_NE(port.sent.find("Returning you to the bbs......."), std::string::npos);
    EXPECT_EQ(port.sent.back(), '\xE5');
    EXPECT_FALSE(port.carrier_on);
  }
  // The next caller's block has no DOOR line: the menu.
  port.take_sent();
  port.carrier_on = true;
  caller_is("Bob", 1);
  run(" Q\r");
  EXPECT_NE(port.sent.find("Header"), std::string::npos);
  EXPECT_TRUE(spawner.runs.empty());
}

// What the host prints just before a pause is on the local screen during
// it: every pause draws the screen first.
TEST_F(Session, EveryPauseDrawsTheLocalScreenFirst) {
  struct Case {
    const char* name;
    GameSpec game;
    bool locked_elsewhere;
    const char* keys;
    std::vector<int> pauses;
  };
  const Case cases[] = {
      {"too young", {"Grown", "G", 1, 0, 0, 18}, false, "G\rQ\r", {500, 1000}},
      {"no graphics", {"Ansi", "G", 1, 0, 0, 0, 1}, false, "G\rQ\r", {500, 1000}},
      {"game in use on another node", {"Locked", "G", 1, 1}, true, "G\rQ\r", {250, 2000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::game_count = 0;
    add_game(c.game);
    fs::remove("GAME0.LOK");
    if (c.locked_elsewhere) write_file("GAME0.LOK", "");
    caller_is("Kid", 0, 12);
    port.carrier_on = true;
    host::carrier_gone = false;
    test_support::PauseWatch watch(clock, *screen);
    run(c.keys);
    std::vector<int> lengths;
    for (const auto& p : watch.pauses) {
      lengths.push_back(p.ms);
      EXPECT_FALSE(p.undrawn) << "pause of " << p.ms << " ms";
    }
    EXPECT_EQ(lengths, c.pauses);
  }
}

int config_calls = 0, game_calls = 0;

TEST_F(Session, SysopCommandsNeedThePasswordWithTheirCaseRules) {
  caller_is("Sysop", 0);
  std::snprintf(host::system_password, sizeof host::system_password, "Secret");
  config_calls = game_calls = 0;
  host::hooks.config_editor = [] { ++config_calls; };
  host::hooks.game_editor = [] { ++game_calls; };
  write_file("notes.txt", "the notes");
  run("PRINTFILE\rsecret\r"              // wrong case: refused
      "printfile\rSecret\rnotes.txt\r "  // shown, then a key
      "DOS\rSECRET\r"                    // any case will do for the shell
      "!\rSECRET\r"                      // refused
      "*\rSecret\r"                      // the game editor
      "Q\r");
  EXPECT_EQ(count("Invalid password."), 2);
  EXPECT_EQ(count("\r\n\r\nPassword\r\n: "), 5);
  EXPECT_EQ(port.sent.find("ecret"), std::string::npos);  // never echoed
  EXPECT_EQ(port.sent.find("ECRET"), std::string::npos);
  EXPECT_NE(port.sent.find("Filename?\r\n: notes.txt"), std::string::npos);
  EXPECT_NE(port.sent.find("the notes"), std::string::npos);
  EXPECT_EQ(config_calls, 0);
  EXPECT_EQ(game_calls, 1);
  ASSERT_EQ(spawner.runs.size(), 1u);
  EXPECT_EQ(spawner.runs[0],
            (std::vector<std::string>{"/bin/cmdproc", "/C", "COMMAND.COM", ">", "GATE1", "<", "GATE1"}));
  EXPECT_TRUE(spawner.joined[0]);
  EXPECT_FALSE(fs::exists("debug.1"));  // the shell is not logged
  EXPECT_FALSE(host::echo_off);
}

TEST_F(Session, WithoutASystemPasswordTheSysopCommandsOnlyRedraw) {
  caller_is("Ann", 1);
  config_calls = game_calls = 0;
  host::hooks.config_editor = [] { ++config_calls; };
  host::hooks.game_editor = [] { ++game_calls; };
  run("PRINTFILE\rDOS\r!\r*\rQ\r");
  EXPECT_EQ(port.sent.find("Password"), std::string::npos);
  EXPECT_EQ(count(header()), 5);
  EXPECT_TRUE(spawner.runs.empty());
  EXPECT_EQ(config_calls + game_calls, 0);
}

TEST_F(Session, PrintfileNamesThatAreLongOrDirectoriesOrStartWithQ) {
  caller_is("Sysop", 0);
  std::snprintf(host::system_password, sizeof host::system_password, "pw");
  fs::create_directory("adir");
  write_file("Quick.txt", "quick file");
  run("PRINTFILE\rpw\radir\r"
      "PRINTFILE\rpw\r" +
      std::string(40, 'x') +
      "PRINTFILE\rpw\rQuick.txt\r "
      "Q\r");
  // A directory is no file; 40 characters end the entry without CR, and the
  // rest is the next command.
  EXPECT_EQ(count("File not found!."), 2);
  EXPECT_NE(port.sent.find("quick file"), std::string::npos);
  EXPECT_NE(port.sent.find("Returning you to the bbs"), std::string::npos);
}

TEST_F(Session, LostCarrierDuringTheEntryEndsWithoutTheEndByte) {
  caller_is("Ann", 1);
  drop_on_byte = 'B';  // the carrier goes as the B is echoed
  run("AB");
  EXPECT_EQ(port.sent.back(), 'B');
  EXPECT_EQ(port.sent.find('\xE5'), std::string::npos);
}

// A link that goes away during the first request of a session: the host
// goes straight back to idle. Nothing but the request reaches the line
// (no menu, no prompt), and CORVANE.NAM keeps the last caller's name.
TEST_F(Session, LineDroppingDuringTheFirstRequestGoesStraightBackToIdle) {
  struct DroppingLine : platform::FakePort {
    using FakePort::FakePort;
    bool carrier() override { return clock()->monotonic_ms() < drop_at_ms; }
    platform::FakeClock* clock() { return static_cast<platform::FakeClock*>(&platform::clock()); }
    int64_t drop_at_ms = 0;
  };
  struct Case {
    const char* name;
    std::string reply;  // the link's answer to the first 0xA7
    bool name_file;     // CORVANE.NAM holds a name already
  };
  const Case cases[] = {
      {"no reply", "", true},
      {"the block cut half-way", "\xE6USERNAME: Mallory\rTIME: 5\r", true},
      {"no reply and no name file yet", "", false},
  };
  const fs::path nam = dir_ / "NODE1" / "CORVANE.NAM";
  const std::string old_name = std::string("Old Caller") + std::string(11, '\0');
  const std::string connected = "\r\nCorvane Connection Established.....\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(nam);
    if (c.name_file) write_file(nam, old_name);
    std::snprintf(host::status_user, sizeof host::status_user, "%s", c.name_file ? "Old Caller" : "System");
    DroppingLine line;
    line.drop_at_ms = clock.monotonic_ms() + 2500;
    line.on_send = [&](uint8_t b) {
      if (b == CTRL_INFO_REQUEST && !c.reply.empty() && line.sent.size() == connected.size() + 1) line.push(c.reply);
    };
    platform::use_port(&line);
    line.push("\xA6");
    EXPECT_TRUE(host::idle_pass());
    platform::use_port(&port);

    ASSERT_EQ(line.sent.substr(0, connected.size()), connected);
    std::string after = line.sent.substr(connected.size());
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(after.find_first_not_of('\xA7'), std::string::npos) << after;
    EXPECT_FALSE(host::in_session);
    if (c.name_file)
      EXPECT_EQ(read_file(nam), old_name);
    else
      EXPECT_FALSE(fs::exists(nam));
    EXPECT_EQ(platform::row_text(*screen, 0).substr(0, 11), c.name_file ? "Old Caller " : "System     ");
  }
}

TEST_F(Session, OddBytesAtTheMenuOnlyRedrawIt) {
  caller_is("Ann", 1);
  add_game({"Alpha", "A"});
  run(std::string("\x01\xFF\x1b\x7f\r", 5) + std::string(25, 'z') + "Q\r");
  EXPECT_TRUE(spawner.runs.empty());
  EXPECT_EQ(count(header()), 3);
  EXPECT_NE(port.sent.find('\xE5'), std::string::npos);
}

TEST_F(Session, MegabyteScreenFileIsShownWhole) {
  caller_is("Ann", 0);
  std::string line(99, 'm');
  line += "\n";
  std::string big;
  while (big.size() < 1024 * 1024) big += line;
  write_file("screen1.ASC", big);
  run(" Q\r");
  EXPECT_EQ(count("m\r\n"), static_cast<int>(big.size() / line.size()));
  EXPECT_NE(port.sent.find("Returning you to the bbs"), std::string::npos);
}

}  // namespace
