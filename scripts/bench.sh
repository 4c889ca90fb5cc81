#!/bin/sh
# Runs every benchmark: the Google Benchmark programs built from bench/*.cpp
# and the whole-system scripts bench/*.sh. Figures go to standard output.
set -u
build=${1:-build}
bin="$build/bin"
status=0
for b in "$bin"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 || status=1
done
for s in bench/*.sh; do
  [ -x "$s" ] || continue
  echo "== $s"
  "$s" "$bin" || status=1
done
exit $status
