// The game editor: list, add, edit, sort and delete the games of the
// table, written back to GAMES.DAT.
#include "host/editors/game_editor.h"

#include <cstring>
#include <string>

#include "host/data/caller_record.h"
#include "host/data/config.h"
#include "host/data/critical.h"
#include "host/data/door_rules.h"
#include "host/data/drop_files.h"
#include "host/data/fields.h"
#include "host/data/game_table.h"
#include "host/term/input.h"
#include "host/term/markup.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

namespace {

// Titles and commands compare with letters folded to upper case and bytes
// taken unsigned.
int compare_folded(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = fold_upper(static_cast<uint8_t>(a[i]));
    uint8_t y = fold_upper(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is the start of the other, so the shorter sorts first: "Chess" against "chess 2"
  // matches for five characters, then 5 < 7 gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

constexpr size_t TEXT_ANSWER = 32;    // room for a text answer and its end
constexpr size_t NUMBER_ANSWER = 11;  // room for a number answer and its end

// An answer read as a 16-bit number, as the standard conversion does.
int16_t answer_number(const char* answer) { return static_cast<int16_t>(decimal_value(answer) & 0xFFFF); }

const char* short_drop_name(int16_t drop_type) {
  if (drop_type < 0 || drop_type >= DROP_TYPES) return "Unknown";
  return drop_type_short_names[drop_type];
}

int tc() { return config.text_color.get(); }
int bc() { return config.bracket_color.get(); }
int cc() { return config.command_color.get(); }

// The column rule under the list header: runs of single (C4h) and double
// (CDh) horizontal lines, 79 characters.
std::string rule_line() {
  static const struct {
    int count;
    bool double_line;
  } runs[] = {
      {1, false}, {2, true},  {11, false}, {22, true}, {1, false}, {1, true},  {4, false},
      {2, true},  {2, false}, {2, true},   {2, false}, {2, true},  {2, false}, {2, true},
      {2, false}, {1, true},  {8, false},  {5, true},  {4, false}, {2, true},  {1, false},
  };
  std::string line;
  for (const auto& run : runs) line.append(static_cast<size_t>(run.count), run.double_line ? '\xCD' : '\xC4');
  return line;
}

void delete_game() {
  char answer[6];
  print_markup("\n\n^%dDelete which game?\n^%d: ^%d", tc(), bc(), tc());
  input_line(answer, 5);
  int16_t n = answer_number(answer);
  // Games are numbered from 1 on screen and from 0 in the table, so game 3 is games[2]; a number
  // outside the list ends the command without a message.
  if (n < 1 || n > game_count) return;
  print_markup("\n\n^%dDelete %s? \n^%d: ^%d", tc(), field_text(games[n - 1].title).c_str(), bc(), tc());
  if (!ask_yes_no()) {
    print_markup("Nope!^0");
    return;
  }
  print_markup("Yes!^0");
  // Closes the gap by moving the later records down one place: with five games and n = 2, j runs
  // from 1 to 3 and copies games[2] to games[4] into games[1] to games[3]. The last slot keeps its
  // old bytes, which the lowered count leaves outside the table.
  for (int j = n - 1; j + 1 < game_count; ++j) games[j] = games[j + 1];
  --game_count;
  save_games();
}

// As many passes as there are games, each swapping every neighbour pair in
// the wrong order: equal titles keep their order.
void sort_games() {
  for (int pass = 0; pass < game_count; ++pass) {
    for (int j = 0; j + 1 < game_count; ++j) {
      if (compare_folded(field_text(games[j].title), field_text(games[j + 1].title)) > 0) {
        // Whole records change places, so a game's number on screen may change with the sort.
        // Titles C, B, A become B, A, C after the first pass and A, B, C after the second.
        records::GameRecord held = games[j];
        games[j] = games[j + 1];
        games[j + 1] = held;
      }
    }
  }
  save_games();
}

void remove_games_file() {
  std::string files_path = field_text(config.files_path);
  char name[sizeof config.files_path + 16];
  // files_path is joined directly to the name, so it has to end in its own separator. The 16 extra
  // bytes hold the 9 characters of GAMES.DAT and the terminator.
  snprintf(name, sizeof name, "%sGAMES.DAT", files_path.c_str());
  std::string path = platform::dos_path(name);
  if (!path.empty()) platform::remove_file(path);
  game_count = 0;
}

void edit_command(records::GameRecord& g) {
  char answer[4];
  print_markup("\n^%dPlease enter a new command for the game.\n^%d: ^%d", tc(), bc(), tc());
  input_line(answer, 3);
  if (answer[0] == 0) return;
  // A duplicate is only a warning; "!" (a hidden game) may repeat freely.
  if (answer[0] != '!') {
    // The first match ends the search, and case does not matter: "a1" matches "A1".
    for (int j = 0; j < game_count; ++j) {
      if (compare_folded(field_text(games[j].command), answer) == 0) {
        print_markup("\n^%dThat command already belongs to game %d.^0\n", tc(), j + 1);
        pause_ms(2000);
        break;
      }
    }
  }
  // The session's own commands: game editor, quit, next and previous set.
  uint8_t first = fold_upper(static_cast<uint8_t>(answer[0]));
  // Only the first character counts, so "Q1" is refused as well as "Q". The game keeps its old
  // command.
  if (first == '*' || first == 'Q' || first == '>' || first == '<') {
    print_markup("\n^%dThat key is reserved for internal use only.^0\n", tc());
    pause_ms(2000);
    return;
  }
  for (char* p = answer; *p; ++p) *p = static_cast<char>(fold_upper(static_cast<uint8_t>(*p)));
  set_text(g.command, answer, 3);
}

void edit_drop_type(records::GameRecord& g) {
  char answer[5];
  print_markup("\n\n");
  for (int t = 1; t <= DROP_TYPES; ++t) {
    print_markup("\n^%d(^%d%d^%d) ^%d%s^0", bc(), cc(), t, bc(), tc(), drop_type_names[t - 1]);
  }
  print_markup("\n\n^%dPlease enter the dropfile format for the game.\n^%d: ^%d", tc(), bc(), tc());
  input_line(answer, 4);
  int16_t t = answer_number(answer);
  if (t >= 1 && t <= DROP_TYPES) g.drop_type = static_cast<int16_t>(t - 1);
}

// A yes/no field, with the answer shown and a short pause.
void edit_flag(records::le16& field, const char* question) {
  print_markup(question, tc(), bc(), tc());
  bool yes = ask_yes_no();
  // Both answers write the field; unlike the text prompts there is no reply that keeps the old
  // value. A lost line counts as no here.
  field = yes ? 1 : 0;
  print_markup("%s^0", yes ? "YES" : "NO");
  pause_ms(500);
}

// A number field: the answer is stored when it is in [low, high].
void edit_number(records::le16& field, const char* question, uint16_t max, int low, int high) {
  char answer[NUMBER_ANSWER];
  print_markup(question, tc(), bc(), tc());
  input_line(answer, max);
  int16_t n = answer_number(answer);
  if (n >= low && n <= high) field = n;
}

// The fields of the game screen, one line each, in the order shown, and
// how the letter in front of each edits it.
enum class FieldKind {
  Text,     // an answer of up to answer_max characters, kept to `keep`; empty keeps the old
  Flag,     // yes or no, shown as shown_yes / shown_no
  Number,   // an answer of up to answer_max digits, kept when in [low, high]
  Command,  // the menu command, with its own checks (edit_command)
  DropFile  // a choice from the list of drop-file formats (edit_drop_type)
};

using TextField = decltype(&records::GameRecord::title);
using NumberField = records::le16 records::GameRecord::*;

struct GameField {
  char letter;
  const char* label;  // as shown, padded to the colon
  FieldKind kind;
  // Text, Flag and Number: the question, in text, bracket and text colour.
  const char* prompt = nullptr;
  uint16_t answer_max = 0;
  int low = 0, high = 0;
  size_t keep = 0;
  const char* shown_yes = nullptr;
  const char* shown_no = nullptr;
  TextField text = nullptr;
  NumberField number = nullptr;
};

using records::GameRecord;
constexpr GameField FIELDS[] = {
    {.letter = 'A',
     .label = "Game Title      ",
     .kind = FieldKind::Text,
     .prompt = "\n^%dPlease enter a new description.\n^%d: ^%d",
     .answer_max = 31,
     .keep = 30,
     .text = &GameRecord::title},
    {.letter = 'B',
     .label = "Graphics        ",
     .kind = FieldKind::Flag,
     .prompt = "\n^%dDoes this game require ANSI only graphics?\n^%d: ^%d",
     .shown_yes = "ANSI",
     .shown_no = "BOTH",
     .number = &GameRecord::ansi_only},
    {.letter = 'C',
     .label = "Times Played    ",
     .kind = FieldKind::Number,
     .prompt = "\n^%dTimes the game has been played?\n^%d: ^%d",
     .answer_max = 10,
     .low = 0,
     .high = 31999,
     .number = &GameRecord::times_played},
    {.letter = 'D',
     .label = "Minimum Age     ",
     .kind = FieldKind::Number,
     .prompt = "\n^%dPlease enter a new minimum age limit for the game.\n^%d: ^%d",
     .answer_max = 4,
     .low = 0,
     .high = 99,
     .number = &GameRecord::min_age},
    {.letter = 'E', .label = "Game Command    ", .kind = FieldKind::Command},
    {.letter = 'F', .label = "Drop File       ", .kind = FieldKind::DropFile},
    {.letter = 'G',
     .label = "Menu Set        ",
     .kind = FieldKind::Number,
     .prompt = "\n\n^%dPlease enter a menu set number for this game.\n^%d: ^%d",
     .answer_max = 5,
     .low = 1,
     .high = 10,
     .number = &GameRecord::menu_set},
    {.letter = 'H',
     .label = "Filename        ",
     .kind = FieldKind::Text,
     .prompt = "\n^%dPlease enter a new filename.\n^%d: ^%d",
     .answer_max = 31,
     .keep = 31,
     .text = &GameRecord::filename},
    {.letter = 'I',
     .label = "Lock Game       ",
     .kind = FieldKind::Flag,
     .prompt = "\n^%dLock this game when entered?\n^%d: ^%d",
     .shown_yes = "Yes",
     .shown_no = "No",
     .number = &GameRecord::lock},
};

// Every answer fits its buffer, and every field has what its kind uses.
constexpr bool fields_are_whole() {
  for (const GameField& f : FIELDS) {
    switch (f.kind) {
      case FieldKind::Text:
        if (!f.prompt || !f.text || f.answer_max >= TEXT_ANSWER || f.keep == 0 || f.keep >= sizeof(GameRecord::title))
          return false;
        break;
      case FieldKind::Flag:
        if (!f.prompt || !f.number || !f.shown_yes || !f.shown_no) return false;
        break;
      case FieldKind::Number:
        if (!f.prompt || !f.number || f.answer_max >= NUMBER_ANSWER || f.low > f.high) return false;
        break;
      case FieldKind::Command:
      case FieldKind::DropFile: break;
    }
  }
  return true;
}
static_assert(fields_are_whole());

std::string shown_value(const GameField& f, const GameRecord& g) {
  switch (f.kind) {
    case FieldKind::Text: return field_text(g.*f.text);
    case FieldKind::Flag: return (g.*f.number).get() ? f.shown_yes : f.shown_no;
    case FieldKind::Number: return std::to_string((g.*f.number).get());
    case FieldKind::Command: return field_text(g.command);
    case FieldKind::DropFile: return drop_type_name(g.drop_type.get());
  }
  return "";
}

void show_game(int16_t i) {
  const GameRecord& g = games[i];
  int c = cc(), b = bc(), t = tc();
  print_markup("^c^%dGame Number^%d: ^%d%d^0\n", t, b, t, i + 1);
  for (const GameField& f : FIELDS)
    print_markup("\n^%d%c^%d) ^%d%s^%d: ^%d%s", c, f.letter, b, t, f.label, b, t, shown_value(f, g).c_str());
  print_markup("\n\n^%dBox (DOORS.CFG)^%d: ^%d%s", t, b, t, box_line(door_settings(field_text(g.filename))).c_str());
  print_markup("\n\n^%dChange which? ^%d(^%dQ=Quit^%d)\n: ^%d", t, b, t, b, t);
}

void edit_field(const GameField& f, GameRecord& g) {
  switch (f.kind) {
    case FieldKind::Text: {
      char answer[TEXT_ANSWER];
      print_markup(f.prompt, tc(), bc(), tc());
      input_line(answer, f.answer_max);
      if (answer[0] != 0) set_text(g.*f.text, answer, f.keep);
      break;
    }
    case FieldKind::Flag: edit_flag(g.*f.number, f.prompt); break;
    case FieldKind::Number: edit_number(g.*f.number, f.prompt, f.answer_max, f.low, f.high); break;
    case FieldKind::Command: edit_command(g); break;
    case FieldKind::DropFile: edit_drop_type(g); break;
  }
}

const GameField* field_of(uint8_t letter) {
  for (const GameField& f : FIELDS)
    if (static_cast<uint8_t>(f.letter) == letter) return &f;
  return nullptr;
}

}  // namespace

void game_editor() {
  for (;;) {
    list_games();
    int t = tc(), b = bc();
    print_markup("\n\n\n^%dA^%d)^%ddd, D^%d)^%delete, E^%d)^%ddit, S^%d)^%dort, Q^%d)^%duit.\n^%d: ^%d", t, b, t, b, t,
                 b, t, b, t, b, t, b, t);
    if (!wait_key()) return;
    switch (fold_upper(get_key())) {
      case 'A': new_game(); break;
      case 'D':
        if (game_count <= 0) {
          remove_games_file();
        } else {
          delete_game();
        }
        break;
      case 'E':
        if (game_count > 0) {
          char answer[6];
          print_markup("\n\n^%dModify which game?\n^%d: ^%d", t, b, t);
          input_line(answer, 5);
          int16_t n = answer_number(answer);
          if (n >= 1 && n <= game_count) edit_game(static_cast<int16_t>(n - 1), 1);
        }
        break;
      case 'S': sort_games(); break;
      case 'T': write_door_sys(); break;
      case 'Q': print_markup("Quit^0"); return;
      default: break;
    }
  }
}

void list_games() {
  int t = tc(), b = bc();
  print_markup("^c\n^%d#  Description                      G TP    AG  KY  MS  LG Filename     Drop^0", t);
  print_markup("\n^%d%s\n", b, rule_line().c_str());
  for (int i = 0; i < game_count; ++i) {
    const records::GameRecord& g = games[i];
    print_markup("^%d%-2d %-30s   %c %-4d  %-2d  %-3s %-3d %c  %-12s %s^0\n", t, i + 1, field_text(g.title).c_str(),
                 g.ansi_only.get() ? 'A' : 'B', g.times_played.get(), g.min_age.get(), field_text(g.command).c_str(),
                 g.menu_set.get(), g.lock.get() ? 'Y' : 'N', field_text(g.filename).c_str(),
                 short_drop_name(g.drop_type.get()));
    // A page holds 22 rows, then 21 more each.
    int rows = i + 1;
    // The question comes after rows 22, 43, 64 and so on; answering no, or losing the line, ends
    // the list early and returns to the caller.
    if (rows == 22 || (rows > 22 && (rows - 22) % 21 == 0)) {
      print_markup("\n^%dContinue? ^%d(^%dY^%d/^%dN^%d)\n: ^%d", t, b, t, b, t, b, t);
      if (!ask_yes_no()) return;
    }
  }
}

void new_game() {
  // Checked first, because the new record is built in the slot just past the last game.
  if (game_count >= MAX_GAMES) {
    print_markup("\n\n^%dMaximum amount of online games exceeded.\n^0", tc());
    return;
  }
  records::GameRecord& g = games[game_count];
  // The slot may hold bytes of a deleted or abandoned game, so it is wiped before the fields are
  // set.
  memset(&g, 0, sizeof g);
  set_text(g.title, "*** New Game ***", sizeof g.title - 1);
  set_text(g.command, "!", sizeof g.command - 1);
  g.ansi_only = 0;
  g.times_played = 0;
  g.min_age = 0;
  g.drop_type = 0;
  // The menu set prompt accepts 1 to 10, so the 0 left by the memset would be out of range.
  g.menu_set = 1;
  g.lock = 1;
  // The count goes up only when the sysop keeps the new game.
  edit_game(game_count, 0);
}

void edit_game(int16_t i, int16_t existing) {
  if (i < 0 || i >= GAME_TABLE_SLOTS) return;
  records::GameRecord& g = games[i];
  for (;;) {
    show_game(i);
    if (!wait_key()) return;
    uint8_t key = fold_upper(get_key());
    if (const GameField* f = field_of(key)) {
      edit_field(*f, g);
    } else if (key == 'Q') {
      print_markup("\n\n^%dKeep changes?\n^%d: ^%d", tc(), bc(), tc());
      if (ask_yes_no()) {
        if (!existing) ++game_count;
        save_games();
      }
      return;
    }
  }
}

}  // namespace host
