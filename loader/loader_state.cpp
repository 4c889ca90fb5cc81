/*
 * Holds the loader's single state object and restores its defaults.
 */
#include "loader/loader_state.h"

namespace loader {

LoaderState loader_state;

void reset_loader_state() { loader_state = LoaderState{}; }

}  // namespace loader
