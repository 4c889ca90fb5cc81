#!/bin/sh
# CPU seconds an idle corvane uses over a stretch of idle time (30 s by
# default): corvane /C1 /B38400 on a tcp cable at a free loopback port, in
# an empty directory, with nothing connected. Prints one line:
#   idle_cpu seconds=30 user=0.00 system=0.01 total=0.01
# Usage: bench/idle_cpu.sh [BIN_DIR] [SECONDS]
set -eu
bin=${1:-build/bin}
seconds=${2:-30}
case "$bin" in /*) ;; *) bin="$(pwd)/$bin" ;; esac
corvane="$bin/corvane"

# corvane may still be on its way (built by another target): wait a while.
waited=0
while [ ! -x "$corvane" ]; do
  if [ "$waited" -ge 600 ]; then echo "idle_cpu: $corvane not found" >&2; exit 1; fi
  sleep 5; waited=$((waited + 5))
done

dir=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cd "$dir"
# Standard input stays open (no end of input) and standard output is a file.
sleep $((seconds + 30)) | CORVANE_COM1="tcp:127.0.0.1:$port" "$corvane" /C1 /B38400 >"$dir/out" 2>&1 &
pid=$!
# $! is the last process of the pipeline: corvane itself.
sleep 2
if [ ! -r "/proc/$pid/stat" ]; then echo "idle_cpu: corvane ended early:" >&2; cat "$dir/out" >&2; exit 1; fi
ticks=$(getconf CLK_TCK)
read_ticks() { awk '{print $14 + $15, $14, $15}' "/proc/$pid/stat"; }
set -- $(read_ticks)
start_total=$1 start_user=$2 start_sys=$3
sleep "$seconds"
set -- $(read_ticks)
awk -v t="$1" -v u="$2" -v s="$3" -v t0="$start_total" -v u0="$start_user" -v s0="$start_sys" -v hz="$ticks" -v secs="$seconds" \
  'BEGIN { printf "idle_cpu seconds=%d user=%.2f system=%.2f total=%.2f\n", secs, (u-u0)/hz, (s-s0)/hz, (t-t0)/hz }'
