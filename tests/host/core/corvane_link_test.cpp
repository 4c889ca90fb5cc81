// The real corvane on a tcp cable in a scratch data directory, with the
// test as the link: connection byte, the information handshake, news and
// menu bytes, a locked door run on the terminal joined to the port, the
// renewed request after it, Q and the end byte, the carrier drop and
// CORVANE.NAM. And two nodes on one data directory asking for the same
// locked game at once.
#include <algorithm>
#include <cstring>

#include "tests/host/core/host_process.h"
#include "records/config_record.h"
#include "records/game_record.h"

namespace {

using namespace host_process;

constexpr const char* T = "\x1b[0;1;37;40m";  // text 3
constexpr const char* B = "\x1b[0;1;36;40m";  // brackets 2
constexpr const char* C = "\x1b[0;1;33;40m";  // commands 4
constexpr const char* OFF = "\x1b[0m";

std::string pad(const std::string& s, size_t width, bool right) {
  std::string fill(s.size() < width ? width - s.size() : 0, ' ');
  return right ? fill + s : s + fill;
}

std::string block(const std::string& name, int graphics, int minutes) {
  return "\xE6USERNAME: " + name + "\rTIME: " + std::to_string(minutes) +
         "\rAGE: 30\rGRAPHICS: " + std::to_string(graphics) + "\rEND:\r";
}

// The door the tests pick: it notes in its own directory (where a door
// may write) its arguments, whether its lock and drop file are there, and
// a line it reads from the caller.
constexpr const char* RECORD_SCRIPT =
    "d=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$*\" >\"$d/args.txt\"\n"
    "[ -f GAME1.LOK ] && echo locked >\"$d/lock.txt\"\n"
    "[ -f NODE$1/DOOR.SYS ] && echo dropped >\"$d/drop.txt\"\n"
    "echo \"$1\" >>\"$d/plays.txt\"\n"
    "printf 'Say something: '\n"
    "IFS= read -r line\n"
    "printf '%s\\n' \"$line\" >\"$d/line.txt\"\n"
    "printf 'script done\\n'\n";

class CorvaneOnTheWire : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::fresh_dir("wire");
    fs::create_directories(dir / "NODE1");
    fs::create_directories(dir / "NODE2");

    records::ConfigRecord cfg{};
    std::snprintf(cfg.menu_header, sizeof cfg.menu_header, "Header");
    std::snprintf(cfg.sysop_name, sizeof cfg.sysop_name, "Joe SysOp");
    std::snprintf(cfg.system_name, sizeof cfg.system_name, "Test BBS");
    std::snprintf(cfg.maint_time, sizeof cfg.maint_time, "99:99:99 pm");  // never
    std::snprintf(cfg.files_path, sizeof cfg.files_path, ".\\");
    cfg.text_color = 3;
    cfg.bracket_color = 2;
    cfg.command_color = 4;
    write_file(dir / "CORVANE.CFG", std::string(reinterpret_cast<char*>(&cfg), sizeof cfg));

    records::GameRecord g[3]{};
    auto set = [](records::GameRecord& r, const char* title, const char* cmd, int lock, const char* file, int played) {
      std::snprintf(r.title, sizeof r.title, "%s", title);
      std::snprintf(r.command, sizeof r.command, "%s", cmd);
      std::snprintf(r.filename, sizeof r.filename, "%s", file);
      r.menu_set = 1;
      r.lock = lock;
      r.drop_type = 2;
      r.times_played = played;
    };
    set(g[0], "Free Game", "F", 0, "FREE.SH", 0);
    set(g[1], "Record Args", "R", 1, "DOORS\\RECORD.SH", 41);
    set(g[2], "Hidden", "!X", 0, "HIDDEN.SH", 0);
    write_file(dir / "GAMES.DAT", std::string(reinterpret_cast<char*>(g), sizeof g));

    write_file(dir / "NEWS.TXT", "Today's news\n");
    fs::create_directories(dir / "doors");
    write_file(dir / "doors" / "record.sh", RECORD_SCRIPT);
  }
  void TearDown() override {
    node1.stop();
    node2.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  int times_played(int i) {
    std::string dat = read_file(dir / "GAMES.DAT");
    size_t at = static_cast<size_t>(i) * 98 + 47;
    if (dat.size() < at + 2) return -1000;
    return static_cast<int16_t>(static_cast<uint8_t>(dat[at]) | (static_cast<uint8_t>(dat[at + 1]) << 8));
  }

  // Carrier up, the connection byte, the first request answered; returns
  // what came before the request.
  std::string connect_caller(Wire& w, const std::string& name, int graphics) {
    w.lines(0x03);
    w.send("\xA6");
    EXPECT_TRUE(w.read_until("\xA7"));
    std::string before = w.take_through("\xA7");
    w.send(block(name, graphics, 42));
    return before;
  }

  fs::path dir;
  Corvane node1, node2;
};

std::string plain_menu(int minutes) {
  return "\r\n\r\nHeader\r\n\r\n" + pad("F", 3, true) + ") " + pad("Free Game", 30, false) + pad("R", 3, true) + ") " +
         pad("Record Args", 30, false) + "\r\n" + "\r\n\r\n[TL-" + std::to_string(minutes) +
         "]\r\n[Node 1][Command Q=Quit] ";
}

TEST_F(CorvaneOnTheWire, WholeSessionWithALockedDoor) {
  ASSERT_TRUE(node1.start(dir, 1));
  Wire w;
  ASSERT_TRUE(w.connect_to(node1.port()));

  EXPECT_EQ(connect_caller(w, "Ann Caller", 0), "\r\nCorvane Connection Established.....\r\n\xA7");
  // News, then the key that ends it.
  std::string news = "Today's news\r\n\r\nPress the any key to continue....";
  ASSERT_TRUE(w.read_until(news));
  EXPECT_EQ(w.take_through(news), news);
  w.send(" ");
  std::string menu = plain_menu(42);
  ASSERT_TRUE(w.read_until(menu));
  EXPECT_EQ(w.take_through(menu), menu);

  // The locked door.
  w.send("R\r");
  std::string launch =
      "R\r\n\r\nAttempting game lock \xFE Done.\r\n\r\nWriting Door Sys \xFE done."
      "\r\n\r\nLoading Record Args, please wait.....";
  ASSERT_TRUE(w.read_until(launch));
  EXPECT_EQ(w.take_through(launch), launch);
  ASSERT_TRUE(w.read_until("Say something: "));
  w.send("hello there\r");
  ASSERT_TRUE(w.read_until("\xA7"));  // the information asked for afresh
  std::string door = w.take_through("\xA7");
  EXPECT_NE(door.find("script done\r\n"), std::string::npos) << door;
  w.send(block("Ann Caller", 0, 30));
  menu = plain_menu(30);
  ASSERT_TRUE(w.read_until(menu));
  std::string shown = w.take_through(menu);
  EXPECT_EQ(shown.substr(shown.size() - menu.size()), menu);

  EXPECT_EQ(read_file(dir / "doors" / "args.txt"), "1\n");
  EXPECT_EQ(read_file(dir / "doors" / "line.txt"), "hello there\n");
  EXPECT_EQ(read_file(dir / "doors" / "lock.txt"), "locked\n");
  EXPECT_EQ(read_file(dir / "doors" / "drop.txt"), "dropped\n");
  EXPECT_FALSE(fs::exists(dir / "GAME1.LOK"));
  EXPECT_EQ(times_played(1), 42);
  const std::string command = std::string(CORVANE_BIN_DIR) + "/command-processor /C DOORS\\RECORD.SH 1";
  EXPECT_EQ(read_file(dir / "debug.1"), "Executing -> " + command + "\r\nReturning from -> " + command + " (0)\r\n");

  // A game whose program is missing: the command processor says so, and
  // its status is logged.
  w.send("F\r");
  ASSERT_TRUE(w.read_until("\xA7"));
  EXPECT_NE(w.take_through("\xA7").find("Bad command or file name\r\n"), std::string::npos);
  w.send(block("Ann Caller", 0, 30));
  ASSERT_TRUE(w.read_until(menu));
  w.take_through(menu);
  const std::string missing = std::string(CORVANE_BIN_DIR) + "/command-processor /C FREE.SH 1";
  EXPECT_EQ(read_file(dir / "debug.1"), "Executing -> " + command + "\r\nReturning from -> " + command + " (0)\r\n" +
                                            "Executing -> " + missing + "\r\nReturning from -> " + missing +
                                            " (1)\r\n");

  // Q, the end byte, the carrier drop; the node then names its last caller.
  w.send("Q\r");
  std::string quit = "Q\r\nReturning you to the bbs.......\r\n\xE5";
  ASSERT_TRUE(w.read_until(quit));
  EXPECT_EQ(w.take_through(quit), quit);
  w.lines(0x00);
  std::string expected_name = std::string("Ann Caller") + std::string(11, '\0');
  test_support::eventually([&] { return read_file(dir / "NODE1" / "CORVANE.NAM") == expected_name; }, 5000);
  EXPECT_EQ(read_file(dir / "NODE1" / "CORVANE.NAM"), expected_name);

  // A second caller on the same cable, with graphics this time.
  EXPECT_EQ(connect_caller(w, "Bob Graphic", 1), "\r\nCorvane Connection Established.....\r\n\xA7");
  std::string news_colour =
      std::string(T) + "Today's news\r\n" + OFF + "\r\n" + T + "Press the any key to continue...." + OFF;
  ASSERT_TRUE(w.read_until(news_colour));
  EXPECT_EQ(w.take_through(news_colour), news_colour);
  w.send(" ");
  std::string menu_colour = std::string("\x1b[2J") + T + "Header\r\n\r\n" + OFF + C + "  F" + B + ") " + T +
                            pad("Free Game", 30, false) + OFF + C + "  R" + B + ") " + T +
                            pad("Record Args", 30, false) + OFF + "\r\n" + "\r\n\r\n" + B + "[" + T + "TL-42" + B +
                            "]\r\n[" + T + "Node 1" + B + "][" + T + "Command Q=Quit" + B + "] " + T;
  ASSERT_TRUE(w.read_until(menu_colour));
  EXPECT_EQ(w.take_through(menu_colour), menu_colour);
  w.send("q\r");
  ASSERT_TRUE(w.read_until("\xE5"));
  w.lines(0x00);
}

TEST_F(CorvaneOnTheWire, HangingUpInsideADoorEndsTheDoorAndTheSession) {
  ASSERT_TRUE(node1.start(dir, 1));
  Wire w;
  ASSERT_TRUE(w.connect_to(node1.port()));
  connect_caller(w, "Gone Soon", 0);
  ASSERT_TRUE(w.read_until("continue...."));
  w.send(" ");
  ASSERT_TRUE(w.read_until("Command Q=Quit] "));
  w.data.clear();
  w.send("R\r");
  ASSERT_TRUE(w.read_until("Say something: "));
  w.lines(0x00);  // the caller hangs up inside the door
  std::string expected_name = std::string("Gone Soon") + std::string(12, '\0');
  test_support::eventually([&] { return read_file(dir / "NODE1" / "CORVANE.NAM") == expected_name; }, 10000);
  EXPECT_EQ(read_file(dir / "NODE1" / "CORVANE.NAM"), expected_name);  // back in the idle loop
  EXPECT_FALSE(fs::exists(dir / "GAME1.LOK"));
  EXPECT_FALSE(fs::exists(dir / "doors" / "line.txt"));  // the door never got its line
  std::string log = read_file(dir / "debug.1");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find("Returning from -> "), std::string::npos) << log;
  // No request for the caller's information after the game, no end byte.
  w.read_until("\xA7", 500);
  EXPECT_EQ(w.data.find('\xA7'), std::string::npos);
  EXPECT_EQ(w.data.find('\xE5'), std::string::npos);
}

TEST_F(CorvaneOnTheWire, TwoNodesAskForTheSameLockedGameAtOnce) {
  ASSERT_TRUE(node1.start(dir, 1, {"/D"}));
  ASSERT_TRUE(node2.start(dir, 2, {"/D"}));
  Wire w1, w2;
  ASSERT_TRUE(w1.connect_to(node1.port()));
  ASSERT_TRUE(w2.connect_to(node2.port()));
  Wire* wires[] = {&w1, &w2};
  for (Wire* w : wires) {
    connect_caller(*w, "Racer", 0);
    ASSERT_TRUE(w->read_until("continue...."));
    w->send(" ");
    ASSERT_TRUE(w->read_until("Command Q=Quit] "));
    w->data.clear();
  }
  w1.send("R\r");
  w2.send("R\r");
  for (Wire* w : wires) ASSERT_TRUE(w->read_until("Attempting game lock \xFE "));
  // The winner's door waits for a line, so the other node's lock test
  // finds the file whenever it comes.
  for (Wire* w : wires)
    ASSERT_TRUE(w->read_until_either("Say something: ", "That game is in use by another node.\r\n"));
  int played = 0, refused = 0;
  for (Wire* w : wires) {
    bool plays = w->data.find("Say something: ") != std::string::npos;
    bool refusal = w->data.find("Failed!\r\n\r\nThat game is in use by another node.\r\n") != std::string::npos;
    EXPECT_NE(plays, refusal) << w->data;
    played += plays;
    refused += refusal;
    if (plays) {
      w->send("done\r");
      ASSERT_TRUE(w->read_until("\xA7"));  // after the game
      w->send(block("Racer", 0, 40));
    }
  }
  EXPECT_EQ(played, 1);
  EXPECT_EQ(refused, 1);
  for (Wire* w : wires) ASSERT_TRUE(w->read_until("Command Q=Quit] "));
  std::string plays = read_file(dir / "doors" / "plays.txt");
  EXPECT_TRUE(plays == "1\n" || plays == "2\n") << plays;
  EXPECT_FALSE(fs::exists(dir / "GAME1.LOK"));
  for (Wire* w : wires) {
    w->send("Q\r");
    ASSERT_TRUE(w->read_until("\xE5"));
    w->lines(0x00);
  }
}

}  // namespace
