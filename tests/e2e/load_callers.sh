#!/bin/sh
# A hundred telnet callers at once on two links, choosing the door games in
# a loop for ten seconds (the benchmark runs the same for a minute): no
# crash, no process, descriptor or lock file left behind, every visit
# played or heard the not-available text. The verdicts are the load
# driver's own (bench/system_load.cpp); it exits 0 only when all hold.
set -eu
bin=${1:-$CORVANE_BIN}
exec "$bin/bench_system_load" --callers 100 --seconds 10
