// The caller session and its game menu.
#pragma once

namespace host {

// One caller, from the link's connection byte until Q or a lost carrier.
void run_session();

}  // namespace host
