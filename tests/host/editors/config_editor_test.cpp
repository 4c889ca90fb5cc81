// The configuration editor through the fake keyboard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/host/editors/editor_fixture.h"
#include "host/data/config.h"
#include "host/editors/config_editor.h"

namespace data_test {
namespace {

// The reset sequence, which these tests expect wherever colour code 0 is in force with graphics
// on.
const std::string C0 = "\x1b[0m";
const std::string INVALID_TIME = "\r\n\r\nInvalid time input, please enter in xx:xx:xx xm\r\n";

// Gives each test the same known settings. run() also fails a test whose script has keys left
// over, so a script must match the prompts key for key.
class ConfigEditorTest : public EditorTest {
 protected:
  // The base SetUp comes first because it prepares the session, clock and keyboard that run()
  // relies on.
  void SetUp() override {
    EditorTest::SetUp();
    std::strcpy(host::config.menu_header, "Header");
    std::strcpy(host::config.sysop_name, "Joe SysOp");
    std::strcpy(host::config.system_name, "Joe BBS");
    std::strcpy(host::config.maint_time, "12:00:00 pm");
    set_files_path(".\\");
  }
  std::string editor(const std::string& keys) { return run(host::config_editor, keys); }
};

// Q leaves the list and N answers the question about keeping changes. With no graphics the bytes
// can be compared whole, so a changed space or line end fails here.
TEST_F(ConfigEditorTest, ScreenShowsTheEightSettings) {
  std::string seen = editor("QN");
  EXPECT_EQ(seen,
            "\r\n\r\n"
            "\r\nA) Main Menu header : Header"
            "\r\nB) SysOp Name       : Joe SysOp"
            "\r\nC) System Name      : Joe BBS"
            "\r\nD) Bracket Color    : Bracket Color"
            "\r\nE) Text Color       : Text Color"
            "\r\nF) Command Color    : Command Color"
            "\r\nG) Exit for maint at: 12:00:00 pm"
            "\r\nH) Path to Files    : .\\"
            "\r\n\r\nChange Which (Q=quit)\r\n: "
            "\r\nKeep Changes? ");
}

TEST_F(ConfigEditorTest, ColourLinesAreShownInTheColourTheyName) {
  host::caller.graphics = 1;
  host::config.text_color = 0;
  host::config.bracket_color = 1;
  host::config.command_color = 9;
  std::string seen = editor("QN");
  // Stored codes 1 and 9 as they reach the port. The same green sequence marks entry 10 of the
  // colour list, since stored codes are one below the typed ones.
  const std::string blue = "\x1b[0;1;40;34m", green = "\x1b[0;32;40m";
  // One line uses three settings: the letter in the command colour, the parenthesis and colon in
  // the bracket colour, the label in the text colour. The value then takes the colour it names,
  // here blue again.
  EXPECT_NE(
      seen.find("\r\n" + green + "D" + blue + ") " + C0 + "Bracket Color    " + blue + ": " + blue + "Bracket Color"),
      std::string::npos);
  EXPECT_NE(seen.find(blue + ": " + green + "Command Color"), std::string::npos);
}

TEST_F(ConfigEditorTest, ColourCodesAreTypedOneToTenAndStoredOneLess) {
  host::caller.graphics = 1;  // the two error layouts differ only in their colour reset
  // The message is in the text colour: 0 here, 5 while the text colour
  // itself is refused.
  const std::string C5 = "\x1b[0;1;5;31;40m";
  // When E is refused the text colour is still 5, so the message opens with C5 and the reset comes
  // before the line end. For D and F the text colour is 0 and the reset follows the line end.
  const std::string reset_then_line = "\r\n" + C5 + "Please enter a code from 1 to 10." + C0 + "\r\n";
  const std::string line_then_reset = "\r\n" + C0 + "Please enter a code from 1 to 10.\r\n" + C0;
  // Refusal is recorded apart from the stored value because an empty answer also leaves the
  // setting alone, but without a message.
  struct Case {
    char key;
    const char* answer;
    int stored;  // -1: unchanged (the start value 5)
    bool refused;
  } cases[] = {
      {'E', "1", 0, false}, {'E', "10", 9, false}, {'E', "0", -1, true}, {'E', "11", -1, true}, {'E', "abc", -1, true},
      {'E', "", -1, false}, {'E', "+3", 2, false}, {'D', "4", 3, false}, {'D', "0", -1, true},  {'D', "11", -1, true},
      {'F', "7", 6, false}, {'F', "-1", -1, true}, {'F', "", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.key) + " " + c.answer);
    host::config.text_color = 0;
    host::config.bracket_color = 0;
    host::config.command_color = 0;
    // A reference, so the start value set below and the check after the run both act on the
    // setting that the key selects.
    records::le16& field = c.key == 'D'   ? host::config.bracket_color
                           : c.key == 'E' ? host::config.text_color
                                          : host::config.command_color;
    // No accepted case stores 5, so an unchanged field can't be mistaken for a stored answer.
    // Typing 10, for example, must turn 5 into 9.
    field = 5;
    std::string answer = c.answer;
    // A three-character answer such as "abc" ends the input by itself. An Enter after it would be
    // an extra key, so only shorter answers get one.
    std::string seen = editor(std::string(1, c.key) + answer + (answer.size() < 3 ? "\r" : "") + "QN");
    EXPECT_EQ(field.get(), c.stored < 0 ? 5 : c.stored);
    const std::string& layout = c.key == 'E' ? reset_then_line : line_then_reset;
    EXPECT_EQ(occurrences(seen, "Please enter a code"), c.refused ? 1 : 0);
    if (c.refused) {
      EXPECT_NE(seen.find(layout), std::string::npos);
    }
    // The list of colours comes first, each name in its own colour.
    EXPECT_NE(seen.find("\r\n\r\n\r\n" + C0 + " 1  " + C0 + " OFF" + C0 + "\r\n"), std::string::npos);
    // The number stays in the reset colour even in the E cases, where the text colour is 5; only
    // the name is coloured.
    EXPECT_NE(seen.find(C0 + "10  \x1b[0;32;40m Green" + C0 + "\r\n"), std::string::npos);
  }
}

// Only the form counts: "ab:cd:ef Pm" passes although it has no digits, while a missing leading
// zero, a trailing blank or dashes fail. Either case of am and pm is taken, and the text is stored
// as typed.
TEST_F(ConfigEditorTest, MaintenanceTimeMustHaveTheClockForm) {
  struct Case {
    const char* answer;
    bool accepted;
  } cases[] = {
      {"12:00:00 pm", true},  {"01:30:00 AM", true},   {"ab:cd:ef Pm", true},
      {"12:00:00pm", false},  {"12:00:00 pm ", false}, {"1:00:00 pm", false},
      {"12:00:00 xm", false}, {"12-00-00 pm", false},  {"12:00:00 p", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Set again for each case, so an earlier accepted time can't pass for the one a refusal must
    // keep.
    std::strcpy(host::config.maint_time, "03:00:00 am");
    std::string seen = editor(std::string("G") + c.answer + "\rQN");
    EXPECT_NE(seen.find("\r\nPlease enter the time for maint.\r\n: "), std::string::npos);
    EXPECT_STREQ(host::config.maint_time, c.accepted ? c.answer : "03:00:00 am");
    EXPECT_EQ(occurrences(seen, INVALID_TIME), c.accepted ? 0 : 1);
  }
  // Enter alone keeps the old time and, unlike a malformed answer, brings no error message.
  std::string seen = editor("G\rQN");
  EXPECT_STREQ(host::config.maint_time, "03:00:00 am");
  EXPECT_EQ(seen.find("Invalid"), std::string::npos);
}

TEST_F(ConfigEditorTest, TextSettingsTakeNonEmptyAnswers) {
  const std::string header(80, 'h');
  // The 80-character header fills its field and ends without Enter, so B directly after it is
  // already the next menu choice. The shorter answers each need their Enter.
  std::string seen = editor("A" + header + "BNew SysOp\rCNew BBS\rHdata\\\rQN");
  EXPECT_EQ(std::string(host::config.menu_header), header);
  EXPECT_STREQ(host::config.sysop_name, "New SysOp");
  EXPECT_STREQ(host::config.system_name, "New BBS");
  EXPECT_STREQ(host::config.files_path, "data\\");
  for (const char* prompt :
       {"\r\nPlease enter a main menu header.\r\n: ", "\r\nPlease enter the sysops full name.\r\n: ",
        "\r\nPlease enter the systems name.\r\n: ", "\r\nPlease enter a path to data the corvane files.\r\n: "}) {
    EXPECT_NE(seen.find(prompt), std::string::npos) << prompt;
  }
  // Empty answers to the same four prompts must leave the values from the first run in place.
  editor("A\rB\rC\rH\rQN");
  EXPECT_EQ(std::string(host::config.menu_header), header);
  EXPECT_STREQ(host::config.sysop_name, "New SysOp");
  EXPECT_STREQ(host::config.files_path, "data\\");
}

TEST_F(ConfigEditorTest, KeepingWritesCorvaneCfgInTheCurrentDirectory) {
  fs::create_directory(dir_ / "data");
  // Points the data path away from the current directory, so the two possible places for the file
  // can be told apart.
  set_files_path((dir_ / "data").string() + "/");
  editor("BKept\rQY");
  std::string cfg = read_file(dir_ / "CORVANE.CFG");
  ASSERT_EQ(cfg.size(), 252u);
  // The file is the in-memory config record byte for byte, so a change to the layout of that
  // record changes the file too.
  EXPECT_EQ(cfg, std::string(reinterpret_cast<const char*>(&host::config), 252));
  EXPECT_FALSE(fs::exists(dir_ / "data/CORVANE.CFG"));
}

TEST_F(ConfigEditorTest, NoKeepsTheFileAsItWas) {
  const std::string old(252, 'o');
  write_file(dir_ / "CORVANE.CFG", old);
  // N only skips the write; it doesn't bring back the earlier settings in memory.
  editor("BChanged\rQN");
  EXPECT_EQ(read_file(dir_ / "CORVANE.CFG"), old);
  EXPECT_STREQ(host::config.sysop_name, "Changed");  // the change stays in memory
}

TEST_F(ConfigEditorTest, LostCarrierReturnsWithoutWriting) {
  // With no Enter the script runs out and the fake keyboard drops the line. What was typed so far
  // still lands in the setting, but the editor returns without saving it.
  editor("Bhalf typed");  // the line drops in the middle of the answer
  EXPECT_STREQ(host::config.sysop_name, "half typed");
  EXPECT_FALSE(fs::exists(dir_ / "CORVANE.CFG"));
}

}  // namespace
}  // namespace data_test
