// Text files shown to the caller: pieces, colours, the prompt and the wait.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/support/data_fixture.h"
#include "host/core/text_display.h"
#include "host/term/local_screen.h"

namespace data_test {
namespace {

const std::string C3 = "\x1b[0;1;37;40m";  // colour 3, the text colour here
const std::string C0 = "\x1b[0m";
// The line break comes before the colour is switched on, so it is not part of a coloured piece.
const std::string PROMPT = "\r\n" + C3 + "Press the any key to continue...." + C0;

// What the caller receives for one piece: the colour, the text, the reset.
std::string piece(const std::string& text) {
  std::string wire;
  for (char c : text) {
    // A '\r' is added before every '\n', even when the text already has one: "a\r\n" is expected
    // on the wire as "a\r\r\n".
    if (c == '\n') wire += '\r';
    wire += c;
  }
  return C3 + wire + C0;
}

class TextDisplayTest : public DataTest {
 protected:
  // Graphics on and text colour 3 are what make C3 the right sequence; with another text_color the
  // expected strings would not match.
  void SetUp() override {
    DataTest::SetUp();
    host::caller.graphics = 1;
    host::config.text_color = 3;
  }
  // The key is typed ahead so that the wait at the prompt can end. The file is written in capitals
  // and opened in lower case, so each call also relies on the name being matched without regard to
  // case.
  std::string show(const std::string& contents) {
    write_file(dir_ / "NEWS.TXT", contents);
    keyboard.type("k");
    console.clear();
    host::show_file("news.txt");
    return port.take_sent();
  }
};

TEST_F(TextDisplayTest, LongLineGoesOutAsPiecesOfSeventyNineBytes) {
  // 200 bytes go out as 79 + 79 + 42, with the line end joined to the last 42. The letters run
  // through the alphabet so that a cut in the wrong place, or a lost byte, shows up.
  std::string line(200, 'L');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  std::string sent = show(line + "\nnext\n");
  EXPECT_EQ(sent, piece(line.substr(0, 79)) + piece(line.substr(79, 79)) + piece(line.substr(158) + "\n") +
                      piece("next\n") + PROMPT);
  EXPECT_TRUE(keyboard.keys.empty());  // the key was read
}

TEST_F(TextDisplayTest, EmptyFileShowsOnlyThePrompt) { EXPECT_EQ(show(""), PROMPT); }

TEST_F(TextDisplayTest, LastLineWithoutLineEndIsShownBeforeThePrompt) {
  EXPECT_EQ(show("one\ntwo"), piece("one\n") + piece("two") + PROMPT);
}

TEST_F(TextDisplayTest, ZeroByteEndsTheVisibleTextOfItsPiece) {
  // The length 17 keeps the zero byte inside the string. The '\n' after "hidden" is lost with the
  // rest of its piece, so "abc" is sent without a line end, and the next line is shown as usual.
  EXPECT_EQ(show(std::string("abc\0hidden\nshown\n", 17)), piece("abc") + piece("shown\n") + PROMPT);
}

TEST_F(TextDisplayTest, CrAndAnsiPassThroughAndMarkupTakesEffect) {
  EXPECT_EQ(show("a\r\n\x1b[2Jb^9c\n"), piece("a\r\n") + C3 + "\x1b[2Jb\x1b[0;32;40m" + "c\r\n" + C0 + PROMPT);
}

TEST_F(TextDisplayTest, StatusBarRowIsLentToTheTextAndGivenBack) {
  show("text\n");
  // Row 0 belongs to the status bar again, so the text window starts at row 1.
  EXPECT_EQ(host::window_top, 1);
  EXPECT_NE(console.find("Corvane 1.7"), std::string::npos);  // the bar is drawn again
}

TEST_F(TextDisplayTest, MissingFileOrDirectoryIsNotFoundWithoutAWait) {
  fs::create_directory(dir_ / "ADIR");
  for (const char* name : {"MISSING.TXT", "adir"}) {
    SCOPED_TRACE(name);
    // This key must still be there after the call, which proves that nothing waited for one.
    keyboard.type("k");
    host::show_file(name);
    EXPECT_EQ(port.take_sent(), "\r\n\r\n" + C3 + "File not found!." + C0 + "\r\n");
    EXPECT_EQ(keyboard.keys.size(), 1u);  // no key wait
    keyboard.keys.clear();
  }
}

TEST_F(TextDisplayTest, LostCarrierEndsTheWaitWithoutReadingAKey) {
  host::in_session = true;
  host::last_tick = static_cast<int32_t>(clock.now());
  // With the carrier gone, text and prompt are still sent; only the wait is cut short, and the
  // typed key stays unread.
  port.carrier_on = false;
  std::string sent = show("bye\n");
  EXPECT_EQ(sent, piece("bye\n") + PROMPT);
  EXPECT_EQ(keyboard.keys.size(), 1u);
}

TEST_F(TextDisplayTest, FileExistsOnlyForFilesThatOpen) {
  write_file(dir_ / "SCREEN1.ANS", "x");
  fs::create_directory(dir_ / "SUB");
  EXPECT_TRUE(host::file_exists("screen1.ans"));
  EXPECT_TRUE(host::file_exists("SCREEN1.ANS"));
  EXPECT_FALSE(host::file_exists("SCREEN2.ANS"));
  EXPECT_FALSE(host::file_exists("SUB"));
  EXPECT_FALSE(host::file_exists(""));
}

}  // namespace
}  // namespace data_test
