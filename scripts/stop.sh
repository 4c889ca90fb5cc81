#!/bin/sh
# Stops what start.sh started in its tmux session: corvane-run first, which
# stops the kernel (its callers are told, its tasks are ended), the door
# hosts and the doors they run; then what is left of the session, and its
# tmux server. Nothing the session started is
# left running: what has not ended a few seconds after SIGTERM is killed.
# The settings come from the environment, as for start.sh (CORVANE_HOME
# names the system to stop).
set -u

. "$(dirname "$0")/session.sh"

if ! running; then
  echo "Corvane is not running (home $home)"
  rm -f "$run/stopping" "$run/corvane-run.pid" 2>/dev/null
  exit 0
fi
mkdir -p "$run"
echo $$ >"$run/stopping"

# "STATE START" of a process (fields 3 and 22 of its stat); false when
# there is no such process.
process_stat() {
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  set -- ${stat##*) }
  echo "$1 ${20}"
}

# Whether the process PID that started at START still runs (a zombie has
# ended).
alive() {
  s=$(process_stat "$1") || return 1
  [ "${s% *}" != Z ] && [ "${s#* }" = "$2" ]
}

# Every process below the tmux server, as "PID START" lines, leaving out
# this script, the processes it runs and the ones it runs under.
family() {
  for d in /proc/[0-9]*; do
    { read -r stat <"$d/stat"; } 2>/dev/null || continue
    set -- ${stat##*) }
    echo "${d#/proc/} $2 ${20}"
  done | awk -v root="$1" -v self="$$" '
    { parent[$1] = $2; start[$1] = $3 }
    END {
      for (p = self; p in parent && p > 1; p = parent[p]) skip[p] = 1
      for (p in parent) {
        under_root = 0; under_self = 0
        for (q = parent[p]; q in parent || q == root; q = parent[q]) {
          if (q == self) under_self = 1
          if (q == root) { under_root = 1; break }
          if (q <= 1) break
        }
        if (under_root && !under_self && !(p in skip)) print p, start[p]
      }
    }'
}

# Sends the signal to each listed process that still runs.
signal_all() {
  sig=$1
  printf '%s\n' "$2" | while read -r pid start; do
    [ -n "$pid" ] && alive "$pid" "$start" && kill -"$sig" "$pid" 2>/dev/null
  done
  return 0
}

# Waits up to SECONDS until none of the listed processes runs.
wait_all() {
  tries=$(($1 * 10))
  while [ "$tries" -gt 0 ]; do
    left=$(printf '%s\n' "$2" | while read -r pid start; do
      [ -n "$pid" ] && alive "$pid" "$start" && echo "$pid"
    done)
    [ -z "$left" ] && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

server=$(tm display-message -p -t "=$session" '#{pid}' 2>/dev/null)
everything=$(family "$server")

# corvane-run stops the system in order itself: the kernel first (it lets
# its callers go and ends its tasks), the nodes once they have hung their
# doors up, then anything left.
runner=$(cat "$run/corvane-run.pid" 2>/dev/null || true)
if [ -n "$runner" ] && printf '%s\n' "$everything" | grep -q "^$runner " && s=$(process_stat "$runner"); then
  echo "stopping corvane-run"
  kill -TERM "$runner" 2>/dev/null
  wait_all 40 "$runner ${s#* }" || kill -KILL "$runner" 2>/dev/null
fi

# Then whatever is left: the windows' shells, and anything that
# outlived corvane-run.
everything=$(printf '%s\n%s\n' "$everything" "$(family "$server")" | sort -u)
signal_all TERM "$everything"
if ! wait_all 5 "$everything"; then
  signal_all KILL "$everything"
  wait_all 2 "$everything"
fi
rm -f "$run/stopping" "$run/corvane-run.pid" "$run/node1.tty" "$run/node2.tty"
# Run from the kernel's window, this script goes with the server's windows.
trap '' HUP
tm kill-server 2>/dev/null
echo "stopped" 2>/dev/null
exit 0
