// Text files shown to the caller.
#pragma once

namespace host {

// True when the file (a DOS path) can be opened for reading; false for a
// directory.
bool file_exists(const char* path);
// Send the whole file to the caller and the local screen, then wait for a key.
void show_file(const char* path);

}  // namespace host
