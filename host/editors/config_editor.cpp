// The configuration editor: the eight settings of CORVANE.CFG.
#include "host/editors/config_editor.h"

#include <cstring>
#include <string>

#include "host/data/caller_record.h"
#include "host/data/config.h"
#include "host/data/fields.h"
#include "host/term/input.h"
#include "host/term/markup.h"

namespace host {

namespace {

// Runs a menu loop that shows the settings, waits for a key and hands the chosen setting to a
// helper for text, colour or time. The helpers prompt, and change the shared config record in
// place when the answer is accepted, so the next redraw already shows and uses the new value.
// Saving happens only when the sysop quits and agrees to keep the changes.
int tc() { return config.text_color.get(); }
int bc() { return config.bracket_color.get(); }
int cc() { return config.command_color.get(); }

void show_config() {
  int c = cc(), b = bc(), t = tc();
  // The five colours go to the letter, bracket, label, colon and value in that order; each ^%d
  // takes one, so the argument list must follow the format.
  print_markup("^c\n^%dA^%d) ^%dMain Menu header ^%d: ^%d%s", c, b, t, b, t, field_text(config.menu_header).c_str());
  print_markup("\n^%dB^%d) ^%dSysOp Name       ^%d: ^%d%s", c, b, t, b, t, field_text(config.sysop_name).c_str());
  print_markup("\n^%dC^%d) ^%dSystem Name      ^%d: ^%d%s", c, b, t, b, t, field_text(config.system_name).c_str());
  // The colour lines show their words in the colour they name.
  print_markup("\n^%dD^%d) ^%dBracket Color    ^%d: ^%dBracket Color", c, b, t, b, b);
  print_markup("\n^%dE^%d) ^%dText Color       ^%d: ^%dText Color", c, b, t, b, t);
  print_markup("\n^%dF^%d) ^%dCommand Color    ^%d: ^%dCommand Color", c, b, t, b, c);
  print_markup("\n^%dG^%d) ^%dExit for maint at^%d: ^%d%s", c, b, t, b, t, field_text(config.maint_time).c_str());
  print_markup("\n^%dH^%d) ^%dPath to Files    ^%d: ^%d%s", c, b, t, b, t, field_text(config.files_path).c_str());
  print_markup("\n\n^%dChange Which ^%d(^%dQ=quit^%d)\n: ^%d", t, b, t, b, t);
}

// A text setting: a non-empty answer replaces it.
template <size_t N>
void edit_text(char (&field)[N], const char* prompt, uint16_t max) {
  // Room for 80 characters and the end; 80 is the largest max the menu passes.
  char answer[81];
  print_markup(prompt, tc(), bc(), tc());
  input_line(answer, max);
  // An empty answer keeps the old text, so a setting cannot be blanked here.
  if (answer[0] != 0) set_text(field, answer);
}

// A colour: typed 1 to 10, stored one less; anything else is refused with
// the colour's own message.
void edit_color(records::le16& field, const char* prompt, const char* error) {
  char answer[4];
  show_color_list();
  print_markup(prompt, tc(), bc(), tc());
  input_line(answer, 3);
  if (answer[0] == 0) return;
  int16_t n = static_cast<int16_t>(decimal_value(answer) & 0xFFFF);
  // The list numbers colours from 1 while the record counts from 0: typing 10 stores 9, and 0 or
  // 11 is refused.
  if (n >= 1 && n <= 10) {
    field = n - 1;
  } else {
    print_markup(error, tc());
  }
}

// "hh:mm:ss am": colons at the 3rd and 6th characters, a blank at the 9th,
// then "am" or "pm" in any case. The digit places are not examined.
bool maint_time_form(const char* answer) {
  // Tested first because the indexes below reach 10, which needs all eleven characters.
  if (strlen(answer) != 11) return false;
  if (answer[2] != ':' || answer[5] != ':' || answer[8] != ' ') return false;
  uint8_t a = fold_upper(static_cast<uint8_t>(answer[9]));
  uint8_t m = fold_upper(static_cast<uint8_t>(answer[10]));
  return (a == 'A' || a == 'P') && m == 'M';
}

void edit_maint_time() {
  char answer[16];
  print_markup("\n^%dPlease enter the time for maint.\n^%d: ^%d", tc(), bc(), tc());
  input_line(answer, 15);
  if (answer[0] == 0) return;
  if (maint_time_form(answer)) {
    set_text(config.maint_time, answer);
  } else {
    print_markup("\n\n^%dInvalid time input, please enter in xx:xx:xx xm\n", tc());
  }
}

}  // namespace

void config_editor() {
  for (;;) {
    show_config();
    // When wait_key gives false the editor leaves without asking or saving; edits already made
    // stay in config.
    if (!wait_key()) return;
    switch (fold_upper(get_key())) {
      case 'A': edit_text(config.menu_header, "\n^%dPlease enter a main menu header.\n^%d: ^%d", 80); break;
      case 'B': edit_text(config.sysop_name, "\n^%dPlease enter the sysops full name.\n^%d: ^%d", 30); break;
      case 'C': edit_text(config.system_name, "\n^%dPlease enter the systems name.\n^%d: ^%d", 30); break;
      case 'D':
        edit_color(config.bracket_color, "\n^%dPlease enter the bracket color.\n^%d: ^%d",
                   "\n^%dPlease enter a code from 1 to 10.\n^0");
        break;
      case 'E':
        edit_color(config.text_color, "\n^%dPlease enter the text color.\n^%d: ^%d",
                   "\n^%dPlease enter a code from 1 to 10.^0\n");
        break;
      case 'F':
        edit_color(config.command_color, "\n^%dPlease enter the command color.\n^%d: ^%d",
                   "\n^%dPlease enter a code from 1 to 10.\n^0");
        break;
      case 'G': edit_maint_time(); break;
      case 'H':
        // Other code puts this text straight before its file names with no separator added:
        // "C:\DATA\" gives "C:\DATA\GAMES.DAT".
        edit_text(config.files_path, "\n^%dPlease enter a path to data the corvane files.\n^%d: ^%d", 80);
        break;
      case 'Q':
        print_markup("\n^%dKeep Changes? ^0", tc());
        // The answer decides only whether save_config runs; the edits are already in config.
        if (ask_yes_no()) save_config();
        return;
      default: break;
    }
  }
}

void show_color_list() {
  print_markup("\n\n\n");
  for (int i = 0; i < 10; ++i) {
    // Colour i is shown beside the number i + 1 that edit_color expects, so the row numbered 1 is
    // drawn in colour 0.
    print_markup("^0%2d  ^%d %s^0\n", i + 1, i, color_names[i]);
  }
}

}  // namespace host
