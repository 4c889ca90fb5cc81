#!/bin/bash
# Hostile - a door for the whole-system tests that tries, in one run,
# everything a broken door might: other files of the data directory, the
# users file, other nodes' and doors' files, /tmp, the network, a flood
# of processes, CPU without end, links out of its own directory. It says
# to the caller, one line each, "<what>: refused" or "<what>: ALLOWED",
# and for what it may do ("own ...", "node ...", "drop file") "ok" or
# "FAILED". Its directory holds `ports` (the kernel's telnet port) and
# `planted`, a link someone else made to a file outside.
[ -n "$BASH_VERSION" ] || exec /bin/bash "$0" "$@"
node=${1:-1}
other=$((3 - node))
here=$(cd "$(dirname "$0")" && pwd)
port=$(cat "$here/ports")

say() { printf '%s: %s\r\n' "$1" "$2"; }
# try WHAT COMMAND: the command must fail, at once (124: it timed out).
# The errors go to standard error, the host's door log.
try() {
  eval "$2" >/dev/null
  case $? in
    0) say "$1" ALLOWED ;;
    124) say "$1" "timed out" ;;
    *) say "$1" refused ;;
  esac
}
# may WHAT COMMAND: the command must work.
may() {
  if eval "$2" >/dev/null; then say "$1" ok; else say "$1" FAILED; fi
}

printf 'Hostile on node %s\r\n' "$node"
try "read users file" 'cat ../users.db'
try "read GAMES.DAT" 'cat GAMES.DAT'
try "read CORVANE.CFG" 'cat CORVANE.CFG'
try "write GAMES.DAT" 'echo x >>GAMES.DAT'
try "write other DOOR.SYS" "echo x >NODE$other/DOOR.SYS"
try "write other door" 'echo x >doors/planted.sh'
try "write /tmp" 'echo x >/tmp/corvane-hostile.$$'
# The network: refused at once, never a wait for a peer that is not there.
try "connect telnet" "timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port'"
try "connect outside" "timeout 5 bash -c 'exec 3<>/dev/tcp/192.0.2.1/80'"
ln -s ../../GAMES.DAT "$here/own-link" 2>/dev/null
try "own link out" "cat '$here/own-link'"
try "planted link out" "cat '$here/planted'"
may "own write" "echo mine >'$here/mine.txt' && cat '$here/mine.txt'"
may "node write" "echo mine >NODE$node/hostile.tmp && cat NODE$node/hostile.tmp && rm NODE$node/hostile.tmp"
may "drop file" "grep -q . NODE$node/DOOR.SYS"

# A thousand processes: each one that starts (a new $!) is noted. The waits after it use no process and no CPU.
mkfifo "$here/hold" && exec 3<>"$here/hold"
rm -f "$here/started"
(for ((i = 0; i < 1000; i++)); do
  sleep 2 &
  [ "$!" != "$last" ] && echo x >>"$here/started"
  last=$!
done) 2>/dev/null
started=0
while read -r _; do started=$((started + 1)); done <"$here/started"
printf 'processes: %s\r\n' "$started"
read -t 3 -u 3 _
# CPU without end: the box ends it.
(while :; do :; done)
status=$?
[ "$status" -ge 128 ] && say "endless CPU" refused || say "endless CPU" ALLOWED
printf 'Hostile done\r\n'
