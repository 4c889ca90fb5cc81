#!/bin/sh
# Starts the whole system on this machine: a BBS kernel with telnet callers
# and two host lines, two door hosts (nodes 1 and 2) sharing one data
# directory, and a link loaded on each host line. Ctrl-C stops everything.
#
# Settings (environment):
#   CORVANE_HOME         working directory (default ~/.local/state/corvane)
#   CORVANE_TELNET       telnet listener address (default 127.0.0.1:2323)
#   CORVANE_HOST_PORT1   TCP port of node 1's cable (default 7001)
#   CORVANE_HOST_PORT2   TCP port of node 2's cable (default 7002)
#   CORVANE_MINUTES      callers' daily minutes (default 60)
#   CORVANE_CHARSET      callers' character set when their terminal type does
#                        not tell: ask, utf-8 or cp437 (default ask)
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
home=${CORVANE_HOME:-${XDG_STATE_HOME:-$HOME/.local/state}/corvane}
telnet=${CORVANE_TELNET:-127.0.0.1:2323}
port1=${CORVANE_HOST_PORT1:-7001}
port2=${CORVANE_HOST_PORT2:-7002}
minutes=${CORVANE_MINUTES:-60}
charset=${CORVANE_CHARSET:-ask}

case "$home" in
  "$src"|"$src"/*) echo "CORVANE_HOME must lie outside the source tree" >&2; exit 1 ;;
esac

# Lay the working directory once; later starts keep the sysop's data.
mkdir -p "$home"
if [ ! -d "$home/data" ]; then
  cp -R "$src/examples/data" "$home/data"
  echo "laid out $home/data from examples/data"
fi
mkdir -p "$home/data/NODE1" "$home/data/NODE2"

pids=""
stop() {
  trap - INT TERM EXIT
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  sleep 1
  for p in $pids; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "stopped"
}
trap stop INT TERM EXIT

# The door hosts: one per node, each listening for its cable. The doors are
# found on PATH: the data directory's doors/, then the programs here (dosdoor).
cd "$home/data"
PATH="$home/data/doors:$bin:$PATH" CORVANE_COM1="tcp:127.0.0.1:$port1" \
  "$bin/corvane" /C1 /B38400 /N1 /D </dev/null >"$home/node1.screen" 2>"$home/node1.log" &
pids="$pids $!"
PATH="$home/data/doors:$bin:$PATH" CORVANE_COM1="tcp:127.0.0.1:$port2" \
  "$bin/corvane" /C1 /B38400 /N2 /D </dev/null >"$home/node2.screen" 2>"$home/node2.log" &
pids="$pids $!"

# The BBS: lines 0-3 for telnet callers, 4 and 5 cabled to the two nodes,
# a link loaded on each host line.
echo "connect with:  telnet ${telnet%:*} ${telnet##*:}"
echo "kernel log follows (type 'help' for the sysop commands; Ctrl-C stops all)"
# A job started with & reads /dev/null unless given another descriptor:
# hand the kernel this terminal through descriptor 3.
if [ -t 0 ]; then exec 3<&0; else exec 3</dev/null; fi
"$bin/bbskernel" --lines 6 --telnet "$telnet" \
  --host-line "4=tcp:127.0.0.1:$port1" --host-line "5=tcp:127.0.0.1:$port2" \
  --programs "$bin" --users "$home/users.db" --minutes "$minutes" --charset "$charset" \
  --autoexec "TARNWICK.EXE /L /C4 /D" --autoexec "TARNWICK.EXE /L /C5 /D" <&3 &
kernel=$!
pids="$pids $kernel"
wait "$kernel" || true
