#!/bin/sh
# The game editor on a terminal: corvane /E in a tmux pane of 80 by 25 on a
# private tmux server. Entering a command another game already has prints
# a warning and pauses two seconds, then the record is drawn again (and
# the warning cleared). The warning must be on the screen during that
# pause: the local screen is drawn before every pause.
set -eu
bin=${1:-$CORVANE_BIN}
case "$bin" in /*) ;; *) bin="$(pwd)/$bin" ;; esac

dir=$(mktemp -d)
sock="$dir/tmux.sock"
tmx() { tmux -S "$sock" "$@"; }
cleanup() {
  tmx kill-server 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM
fail() {
  echo "editor_pause_screen: $*" >&2
  echo "--- screen:" >&2
  tmx capture-pane -p -t corvane >&2 2>/dev/null || true
  exit 1
}

# GAMES.DAT with one game, command AB: a 98-byte record of zero-padded
# fields (title 41, command 4, five numbers of 2 with menu set 1, lock 2,
# file name 41).
field() {
  printf '%s' "$1"
  head -c $(($2 - ${#1})) /dev/zero
}
{
  field "First Game" 41
  field "AB" 4
  head -c 8 /dev/zero
  printf '\001\000'
  head -c 2 /dev/zero
  field "GAME.BAT" 41
} >"$dir/GAMES.DAT"
[ "$(wc -c <"$dir/GAMES.DAT")" -eq 98 ] || fail "GAMES.DAT is not one record"

printf 'set -g status off\nset -g default-size 80x25\n' >"$dir/tmux.conf"
tmx -f "$dir/tmux.conf" new-session -d -s corvane -x 80 -y 25 -c "$dir" "'$bin/corvane' /E"

# Wait (up to `seconds`) until the screen shows `text`.
wait_for() {
  text=$1 seconds=$2
  tries=$((seconds * 10))
  while [ "$tries" -gt 0 ]; do
    if tmx capture-pane -p -t corvane 2>/dev/null | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

wait_for "A)dd, D)elete, E)dit, S)ort, Q)uit." 30 || fail "no editor menu"
tmx send-keys -t corvane E
wait_for "Modify which game?" 20 || fail "no game question"
tmx send-keys -t corvane 1 Enter
wait_for "Change which?" 20 || fail "no record"
wait_for "First Game" 5 || fail "not the record of game 1"
tmx send-keys -t corvane E
wait_for "Please enter a new command for the game." 20 || fail "no command question"
tmx send-keys -t corvane -l AB
tmx send-keys -t corvane Enter
# The pause lasts two seconds; the warning must show within it.
wait_for "That command already belongs to game 1." 2 || fail "the warning was not on the screen during the pause"

# The pause ends and the record comes back without the warning.
tries=100
while tmx capture-pane -p -t corvane | grep -qF "That command already belongs"; do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "the pause never ended"
  sleep 0.1
done
wait_for "Change which?" 20 || fail "no record after the pause"
tmx send-keys -t corvane Q
wait_for "Keep changes?" 20 || fail "no keep question"
tmx send-keys -t corvane N
wait_for "A)dd, D)elete, E)dit, S)ort, Q)uit." 20 || fail "no menu after the record"
tmx send-keys -t corvane Q
tries=200
while tmx has-session -t corvane 2>/dev/null; do
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "corvane /E did not end on Q"
  sleep 0.1
done
echo "editor_pause_screen: ok"
