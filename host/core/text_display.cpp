// Text files shown to the caller: news, menu screens, PRINTFILE.
#include "host/core/text_display.h"

#include <cstdio>
#include <string>

#include "host/data/config.h"
#include "host/term/input.h"
#include "host/term/local_screen.h"
#include "host/term/markup.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

namespace {

// A regular file opened for binary reading, or null. A directory opens on
// Linux but is no text file, so it counts as missing.
FILE* open_text_file(const char* path) {
  std::string linux_path = platform::dos_path(path);
  if (linux_path.empty() || !platform::is_regular_file(linux_path)) return nullptr;
  return fopen(linux_path.c_str(), "rb");
}

}  // namespace

bool file_exists(const char* path) {
  FILE* f = open_text_file(path);
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

void show_file(const char* path) {
  int text_color = config.text_color.get();
  FILE* f = open_text_file(path);
  if (f == nullptr) {
    print_markup("\n\n^%dFile not found!.^0\n", text_color);
    return;
  }
  // The status-bar row joins the window while the file scrolls past.
  set_window_top(0);
  // Pieces of at most 79 bytes, each ending after a line feed, after 79
  // bytes or at the end of the file; a zero byte ends the visible text of
  // its piece.
  char piece[80];
  while (fgets(piece, sizeof piece, f) != nullptr) {
    print_markup("^%d%s^0", text_color, piece);
  }
  fclose(f);
  set_window_top(1);
  draw_status_bar();
  print_markup("\n^%dPress the any key to continue....^0", text_color);
  if (wait_key()) get_key();
}

}  // namespace host
