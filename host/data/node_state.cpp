// The node's state file: what the node does, since when, and who says so.
#include "host/data/node_state.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/data/config.h"
#include "host/data/fields.h"
#include "host/data/host_state.h"
#include "platform/dos_path.h"
#include "platform/files.h"

namespace host {

namespace {

// Turns what a node is doing into one line of text, reads such a line back, and keeps the current
// one on disk. Writing builds a NodeState from the activity and the current owner, formats it and
// replaces the file in the node's directory. The formatter and the parser rely on the same field
// order, so a change to one needs the other. A flag kept for the process holds a run of write
// failures to one message.
constexpr size_t MAX_STATE_TEXT = 1024;

bool failure_said = false;

// "name=" at the front of `text` (from `at`), moving past it.
bool take_key(const std::string& text, size_t& at, const char* name) {
  size_t n = std::strlen(name);
  // The '=' test refuses a longer word: "stated=" does not match "state". compare throws when at
  // is past the end, which cannot happen here because take_word leaves at no further than
  // text.size().
  if (text.compare(at, n, name) != 0 || at + n >= text.size() || text[at + n] != '=') return false;
  at += n + 1;
  return true;
}

// A word up to the next blank, moving past the blank.
bool take_word(const std::string& text, size_t& at, std::string& word) {
  size_t blank = text.find(' ', at);
  if (blank == std::string::npos) return false;
  word = text.substr(at, blank - at);
  at = blank + 1;
  return true;
}

}  // namespace

const char* node_activity_name(NodeActivity activity) {
  switch (activity) {
    case NodeActivity::Idle: return "idle";
    case NodeActivity::Menu: return "menu";
    case NodeActivity::Game: return "game";
  }
  return "idle";
}

std::string format_node_state(const NodeState& state) {
  std::string text = std::string("state=") + node_activity_name(state.activity) + " ";
  if (state.activity == NodeActivity::Game) text += "game=" + std::to_string(state.game) + " ";
  return text + format_lock_line(state.holder);
}

bool parse_node_state(const std::string& text, NodeState& out) {
  if (text.size() > MAX_STATE_TEXT) return false;
  size_t at = 0;
  std::string word;
  if (!take_key(text, at, "state") || !take_word(text, at, word)) return false;
  NodeState s;
  if (word == "idle") {
    s.activity = NodeActivity::Idle;
  } else if (word == "menu") {
    s.activity = NodeActivity::Menu;
  } else if (word == "game") {
    s.activity = NodeActivity::Game;
    if (!take_key(text, at, "game") || !take_word(text, at, word)) return false;
    // Checked before std::stoi, which throws on an empty word or a value beyond int. Five digits
    // cannot overflow; 99999 gets through here and fails the 32767 test below.
    if (word.empty() || word.size() > 5 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    s.game = std::stoi(word);
    if (s.game > 32767) return false;
  } else {
    return false;
  }
  if (!parse_lock_line(text.substr(at), s.holder)) return false;
  // Assigned only once the whole line has parsed, so a refused line leaves the caller's state
  // untouched.
  out = s;
  return true;
}

std::string node_state_name(int node_number) {
  char name[sizeof config.files_path + 32];
  std::snprintf(name, sizeof name, "%sNODE%d\\CORVANE.STA", field_text(config.files_path).c_str(), node_number);
  return name;
}

void write_node_state(NodeActivity activity, int16_t game) {
  NodeState state;
  state.activity = activity;
  state.game = activity == NodeActivity::Game ? game : -1;
  state.holder = current_owner();
  if (activity == NodeActivity::Idle) state.holder.caller.clear();
  const std::string line = format_node_state(state);
  const std::string name = node_state_name(node);
  std::string error;
  std::string path = platform::dos_path(name, &error);
  // A node without its NODE<n> directory keeps no state, as it keeps no
  // drop files: the host never makes the directory.
  std::error_code ec;
  // With ec passed, a directory that cannot be examined counts as absent instead of throwing.
  if (!path.empty() && !std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec)) return;
  if (!path.empty() && platform::replace_file(path, line.data(), line.size(), &error)) {
    // A success arms the message again: fail, fail, write, fail prints two lines.
    failure_said = false;
    return;
  }
  if (failure_said) return;
  failure_said = true;
  std::fprintf(stderr, "corvane: cannot write %s: %s\n", name.c_str(),
               error.empty() ? "unknown reason" : error.c_str());
}

void reset_node_state() { failure_said = false; }

}  // namespace host
