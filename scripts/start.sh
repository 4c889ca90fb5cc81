#!/bin/sh
# Starts the whole system on this machine: a BBS kernel with telnet callers
# and two host lines, two door hosts (nodes 1 and 2) sharing one data
# directory, and a link loaded on each host line.
#
#   start.sh [BIN]               in a tmux session of its own: a window for
#                                the kernel's log and sysop console, one
#                                for each node's screen and keyboard. From
#                                a terminal it attaches; otherwise it starts
#                                detached and says how to attach. When the
#                                session runs already, it attaches again.
#                                stop.sh (make stop), or quit in the kernel
#                                window, stops everything.
#   start.sh --foreground [BIN]  everything in the background of this
#                                terminal, which shows the kernel's log and
#                                takes its commands; the nodes' screens go
#                                to node<n>.screen. Ctrl-C stops everything.
#
# Settings (environment):
#   CORVANE_HOME         working directory (default ~/.local/state/corvane)
#   CORVANE_TELNET       telnet listener address (default 127.0.0.1:2323)
#   CORVANE_HOST_PORT1   TCP port of node 1's cable (default 7001)
#   CORVANE_HOST_PORT2   TCP port of node 2's cable (default 7002)
#   CORVANE_MINUTES      callers' daily minutes (default 60)
#   CORVANE_CHARSET      callers' character set when their terminal type does
#                        not tell: ask, utf-8 or cp437 (default ask)
#   CORVANE_RLOGIN       rlogin listener for callers sent by other BBSes
#                        (default 127.0.0.1:5513; this machine, as peer "local",
#                        is the one BBS allowed to use it)
set -eu

foreground=0
if [ "${1:-}" = "--foreground" ]; then
  foreground=1
  shift
fi
bin=$(cd "${1:-build/bin}" && pwd)
. "$(dirname "$0")/session.sh"

case "$home" in
  "$src"|"$src"/*) echo "CORVANE_HOME must lie outside the source tree" >&2; exit 1 ;;
esac

# Lay the working directory once; later starts keep the sysop's data.
lay_home() {
  mkdir -p "$home"
  if [ ! -d "$home/data" ]; then
    cp -R "$src/examples/data" "$home/data"
    echo "laid out $home/data from examples/data"
  fi
  mkdir -p "$home/data/NODE1" "$home/data/NODE2"
  door_account_check
}

# Started as root, the hosts run each door as another account (CORVANE_USER,
# else corvane, else nobody), which must pass through every directory above
# the data directory; say so when it cannot (every door would fail to start).
door_account_check() {
  [ "$(id -u)" = 0 ] || return 0
  command -v runuser >/dev/null 2>&1 || return 0
  account=${CORVANE_USER:-corvane}
  id "$account" >/dev/null 2>&1 || account=nobody
  if ! runuser -u "$account" -- test -x "$home/data" 2>/dev/null; then
    echo "warning: doors run as $account, which cannot reach $home/data: set CORVANE_HOME to a directory" \
      "every directory above which others may pass (such as /srv/corvane)" >&2
  fi
}

how_to_attach() {
  echo "Corvane runs in the tmux session \"$session\": windows kernel, node1, node2."
  echo "  attach:   make start    (or: $(tmux_command) attach -t $session)"
  echo "  callers:  telnet ${telnet%:*} ${telnet##*:}"
  echo "            rlogin -p ${rlogin##*:} -l Ann ${rlogin%:*}   (a caller another BBS sends)"
  echo "  stop:     make stop     (or quit in the kernel window)"
}

attach() {
  if ! [ -t 0 ] || ! [ -t 1 ]; then
    how_to_attach
    exit 0
  fi
  # Inside another tmux session too: this is another server.
  if [ -n "$socket_label" ]; then
    env -u TMUX tmux -L "$socket_label" attach-session -t "=$session" || true
  else
    env -u TMUX tmux -S "$socket" attach-session -t "=$session" || true
  fi
  # Detached, or the system was stopped from inside.
  if running; then
    echo "Corvane runs on in the background; make start attaches again, make stop stops it."
  else
    echo "Corvane has stopped."
  fi
  exit 0
}

if [ "$foreground" = 0 ]; then
  if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed (scripts/deps.sh installs it); or run $0 --foreground" >&2
    exit 1
  fi
  if running; then
    attach
  fi
  lay_home
  mkdir -p "$run"
  chmod 700 "$run"
  rm -f "$run/stopping" "$run/kernel.pid"
  log_start=0
  [ -f "$home/kernel.log" ] && log_start=$(wc -c <"$home/kernel.log")
  set -- -e "CORVANE_HOME=$home" -e "CORVANE_TELNET=$telnet" -e "CORVANE_HOST_PORT1=$port1" \
    -e "CORVANE_HOST_PORT2=$port2" -e "CORVANE_MINUTES=$minutes" -e "CORVANE_CHARSET=$charset"
  # The nodes' windows keep the host's 80 by 25 whatever the terminal that
  # attaches; the kernel's window takes the terminal's size.
  tm new-session -d -s "$session" -n kernel -x 80 -y 25 "$@" -- sh "$src/scripts/window.sh" kernel "$bin"
  for n in 1 2; do
    tm new-window -d -t "=$session:" -n "node$n" "$@" -- sh "$src/scripts/window.sh" node "$n" "$bin"
    tm set-option -w -t "=$session:node$n" window-size manual
    tm resize-window -t "=$session:node$n" -x 80 -y 25
  done
  for w in kernel node1 node2; do
    tm set-option -w -t "=$session:$w" automatic-rename off
    tm set-option -w -t "=$session:$w" allow-rename off
  done
  # Until the kernel listens: a kernel that cannot start (a port in use, a
  # bad setting) ends the session, and its words are in kernel.log.
  tries=150
  while :; do
    if [ -f "$home/kernel.log" ] &&
      tail -c +"$((log_start + 1))" "$home/kernel.log" | grep -q 'telnet listening on'; then
      break
    fi
    tries=$((tries - 1))
    if ! running || [ "$tries" -le 0 ]; then
      echo "Corvane did not start; the kernel said:" >&2
      [ -f "$home/kernel.log" ] && tail -c +"$((log_start + 1))" "$home/kernel.log" | tail -n 20 >&2
      running && "$src/scripts/stop.sh" >/dev/null 2>&1
      exit 1
    fi
    sleep 0.1
  done
  attach
fi

lay_home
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
echo "or as a caller another BBS sends:  rlogin -p ${rlogin##*:} -l Ann ${rlogin%:*}"
echo "kernel log follows (type 'help' for the sysop commands; Ctrl-C stops all)"
# A job started with & reads /dev/null unless given another descriptor:
# hand the kernel this terminal through descriptor 3.
if [ -t 0 ]; then exec 3<&0; else exec 3</dev/null; fi
"$bin/bbskernel" --lines 6 --telnet "$telnet" \
  --host-line "4=tcp:127.0.0.1:$port1" --host-line "5=tcp:127.0.0.1:$port2" \
  --programs "$bin" --users "$home/users.db" --minutes "$minutes" --charset "$charset" \
  --rlogin "$rlogin" --rlogin-peer local=127.0.0.1 \
  --autoexec "TARNWICK.EXE /L /C4 /D" --autoexec "TARNWICK.EXE /L /C5 /D" <&3 &
kernel=$!
pids="$pids $kernel"
wait "$kernel" || true
