// The node's state file, NODE<n>\CORVANE.STA under files_path: one line
// saying what the node does (idle, a caller at the menu, a caller in a
// game) since when, and which process of which machine says so, so that
// a sysop's tool can tell the state of a node whose host has gone. The
// file is replaced whole at each change.
#pragma once
#include <cstdint>
#include <string>

#include "host/data/game_lock.h"

namespace host {

enum class NodeActivity { Idle, Menu, Game };

struct NodeState {
  NodeActivity activity = NodeActivity::Idle;
  int32_t game = -1;  // the game's table position while in a game
  LockOwner holder;   // node, machine, process, since, caller (empty when idle)
};

// "idle", "menu" or "game".
const char* node_activity_name(NodeActivity activity);

// "state=game game=1 " followed by the holder as a lock names it:
// "state=game game=1 node=2 host=pc1 boot=... pid=4242 start=81234
// since=1700000000 caller=Ann Caller\n" (one line; "game=" only in a game).
std::string format_node_state(const NodeState& state);
// False for anything that is not exactly such a line.
bool parse_node_state(const std::string& text, NodeState& state);

// The DOS name "%sNODE%d\CORVANE.STA" with files_path and the node.
std::string node_state_name(int node);

// This node's state from now on: the line of this process, now, with the
// session's caller (none when idle), replaced atomically. Nothing is
// written when the NODE<n> directory is not there; a file that cannot be
// written is said once on standard error, and again only after it has
// been written since.
void write_node_state(NodeActivity activity, int16_t game = -1);

// Forgets that a failure was said (test fixtures).
void reset_node_state();

}  // namespace host
