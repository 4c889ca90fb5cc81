#!/bin/sh
# CPU seconds an idle corvane uses over a stretch of idle time (30 s by
# default): corvane /C1 /B38400 on a tcp cable at a free loopback port, in
# an empty directory, with nothing connected. Prints one line:
#   idle_cpu seconds=30 user=0.00 system=0.01 total=0.01
# Usage: bench/idle_cpu.sh [BIN_DIR] [SECONDS]
set -eu
. "$(dirname "$0")/lib/host_on_cable.sh"
seconds=${2:-30}
start_host idle_cpu "${1:-build/bin}" "$seconds"
sleep 1
ticks=$(getconf CLK_TCK)
read_ticks() { awk '{print $14 + $15, $14, $15}' "/proc/$pid/stat"; }
set -- $(read_ticks)
start_total=$1 start_user=$2 start_sys=$3
sleep "$seconds"
set -- $(read_ticks)
awk -v t="$1" -v u="$2" -v s="$3" -v t0="$start_total" -v u0="$start_user" -v s0="$start_sys" -v hz="$ticks" -v secs="$seconds" \
  'BEGIN { printf "idle_cpu seconds=%d user=%.2f system=%.2f total=%.2f\n", secs, (u-u0)/hz, (s-s0)/hz, (t-t0)/hz }'
