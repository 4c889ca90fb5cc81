#!/bin/sh
# What runs in each window of the tmux session start.sh makes:
#
#   window.sh kernel BIN   corvane-run on run/corvane.conf: the log of every
#                          part on the window (and what corvane-run said in
#                          run/corvane-run.out), the window's keyboard the
#                          kernel's sysop console; each node's screen and
#                          keyboard is its own window. When it ends (quit,
#                          Ctrl-C), the session is stopped.
#   window.sh node N       holds node N's window for corvane-run, which runs
#                          the node on it: its screen and local keyboard;
#                          when the node ends, the window says how, and
#                          Enter starts it again
#
# The settings come from the environment, as for start.sh.
set -eu

role=$1
. "$(dirname "$0")/session.sh"

case "$role" in
  kernel)
    bin=$2
    echo "connect with:  telnet ${telnet%:*} ${telnet##*:}"
    echo "sysop commands: help, who, nodes, list, ...; quit stops everything."
    echo "Ctrl-b d detaches from tmux and leaves Corvane running (make start attaches again)."
    # Ctrl-C reaches corvane-run, which stops everything in order; this
    # script and the copy of the log go on to the end.
    trap : INT
    # The nodes' windows tell their terminals.
    tries=50
    while [ ! -s "$run/node1.tty" ] || [ ! -s "$run/node2.tty" ]; do
      tries=$((tries - 1))
      if [ "$tries" -le 0 ]; then
        echo "the nodes' windows did not start" | tee "$run/corvane-run.out"
        exec "$src/scripts/stop.sh"
      fi
      sleep 0.1
    done
    { "$bin/corvane-run" --pid-file "$run/corvane-run.pid" --hangup-stops \
        --node-screen 1="$(cat "$run/node1.tty")" --node-screen 2="$(cat "$run/node2.tty")" "$conf" 2>&1 ||
        echo "corvane-run ended with status $?"; } | tee -i "$run/corvane-run.out"
    # A stop already under way (make stop) ends the rest itself.
    [ -e "$run/stopping" ] && exit 0
    echo "Corvane has stopped; closing the session"
    exec "$src/scripts/stop.sh"
    ;;
  node)
    n=$2
    # corvane-run runs the node on this window's terminal; this shell only
    # keeps the window open (and takes no keys). Ctrl-C here is a key for
    # the node, or nothing.
    trap '' INT QUIT TSTP
    tty >"$run/node$n.tty.new" && mv "$run/node$n.tty.new" "$run/node$n.tty"
    printf 'Node %s starts here once the kernel window has read the settings.\n' "$n"
    while :; do sleep 3600; done
    ;;
  *)
    echo "usage: window.sh kernel BIN | node N" >&2
    exit 2
    ;;
esac
