// What an interrupted host leaves behind, cleared when a host starts.
#pragma once

namespace host {

// Inside the critical region: the temporaries of interrupted saves of
// CORVANE.CFG, GAMES.DAT, PWFAILS.DAT and this node's CORVANE.NAM, CORVANE.STA and drop
// files that no live writer holds, and the locks this node left
// (remove_own_stale_locks); each removal is said in one line on standard
// error.
void sweep_leftovers();

}  // namespace host
