// Line tasks the kernel tests run under the real kernel: this test program
// started again with --task NAME ARGS.
#pragma once

namespace kernel_test {

// The text the caller-sample task sends: a clear screen, box lines, the
// square, a glyph of the low range, an accented letter, an ANSI colour
// around a block, the house and a bell, in CP437.
constexpr char CP437_SAMPLE[] = "\x1B[2J\xC9\xCD\xBB \xFE \x01 caf\x82 \x1B[1;33m\xDB\x1B[0m \x7F\x07|end";

// Runs the task named by argv[0]; returns its exit status.
int run_line_task(int argc, char** argv);

}  // namespace kernel_test
