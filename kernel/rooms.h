// The calls that run up between the kernel's rooms, given at start-up: a
// room below says what it needs done ("a caller line came back") and the
// room that owns it does it. Every way into the kernel (the program, and
// the tests and fuzz targets that run parts of it) connects them first.
#pragma once

namespace kernel {

void connect_rooms();

}  // namespace kernel
