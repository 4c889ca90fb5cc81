#!/bin/sh
# What runs in each window of the tmux session start.sh makes:
#
#   window.sh kernel BIN   the BBS kernel, its log on the window and in
#                          kernel.log in the home, the window's keyboard its
#                          sysop console; when it ends (quit, Ctrl-C), the
#                          whole system is stopped
#   window.sh node N BIN   door host N, its live screen and local keyboard on
#                          the window, its standard error in node<N>.log;
#                          when it ends (F1), Enter starts it again
#
# The settings come from the environment, as for start.sh.
set -eu

role=$1
. "$(dirname "$0")/session.sh"

case "$role" in
  kernel)
    bin=$2
    cd "$home/data"
    echo "connect with:  telnet ${telnet%:*} ${telnet##*:}"
    echo "sysop commands: help, who, nodes, list, ...; quit stops everything."
    echo "Ctrl-b d detaches from tmux and leaves Corvane running (make start attaches again)."
    # Ctrl-C reaches the kernel, which shuts down; this script goes on and
    # stops the rest.
    trap : INT
    # The log names callers and their addresses: the owner's only.
    [ -e "$home/kernel.log" ] || (umask 077 && : >"$home/kernel.log")
    fifo="$run/kernel.log.pipe"
    rm -f "$fifo"
    mkfifo "$fifo"
    tee -a "$home/kernel.log" <"$fifo" &
    tee_pid=$!
    status=0
    # The kernel's own process id goes to kernel.pid (the shell that writes
    # it becomes the kernel), for stop.sh.
    sh -c 'echo $$ >"$0"; exec "$@"' "$run/kernel.pid" \
      "$bin/bbskernel" --lines 6 --telnet "$telnet" \
      --host-line "4=tcp:127.0.0.1:$port1" --host-line "5=tcp:127.0.0.1:$port2" \
      --programs "$bin" --users "$home/users.db" --minutes "$minutes" --charset "$charset" \
      --rlogin "$rlogin" --rlogin-peer local=127.0.0.1 \
      --autoexec "TARNWICK.EXE /L /C4 /D" --autoexec "TARNWICK.EXE /L /C5 /D" >"$fifo" 2>&1 || status=$?
    wait "$tee_pid" || true
    rm -f "$fifo" "$run/kernel.pid"
    # A stop already under way (make stop) ends the rest itself.
    [ -e "$run/stopping" ] && exit 0
    echo "bbskernel has ended (status $status); stopping Corvane"
    exec "$src/scripts/stop.sh"
    ;;
  node)
    n=$2
    bin=$3
    port=$port1
    [ "$n" = 2 ] && port=$port2
    cd "$home/data"
    export PATH="$home/data/doors:$bin:$PATH"
    export CORVANE_COM1="tcp:127.0.0.1:$port"
    while :; do
      "$bin/corvane" /C1 /B38400 /N"$n" /D 2>>"$home/node$n.log" || true
      printf '\033[0m\033[H\033[2JNode %s has ended. Press Enter to start it again.\n' "$n"
      read -r _ || exit 0
    done
    ;;
  *)
    echo "usage: window.sh kernel BIN | node N BIN" >&2
    exit 2
    ;;
esac
