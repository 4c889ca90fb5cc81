#!/bin/sh
# Starts the whole system on this machine through corvane-run: a BBS kernel
# with telnet callers and two host lines, two door hosts (nodes 1 and 2)
# sharing one data directory, and a link loaded on each host line. The
# settings below are written to run/corvane.conf in the home, which
# corvane-run runs and supervises (a part that ends unasked is started
# again).
#
#   start.sh [BIN]               in a tmux session of its own: a window for
#                                the log of every part and the kernel's
#                                sysop console, one for each node's screen
#                                and keyboard. From a terminal it attaches;
#                                otherwise it starts detached and says how
#                                to attach. When the session runs already,
#                                it attaches again. stop.sh (make stop), or
#                                quit in the kernel window, stops everything.
#   start.sh --foreground [BIN]  corvane-run in the foreground of this
#                                terminal, which shows the log and takes the
#                                kernel's commands; the nodes' screens go to
#                                node<n>.screen. Ctrl-C stops everything.
#
# Settings (environment):
#   CORVANE_HOME         working directory (default ~/.local/state/corvane;
#                        as root /var/local/corvane)
#   CORVANE_TELNET       telnet listener address (default 127.0.0.1:2323)
#   CORVANE_HOST_PORT1   TCP port of node 1's cable (default 7001)
#   CORVANE_HOST_PORT2   TCP port of node 2's cable (default 7002)
#   CORVANE_MINUTES      callers' daily minutes (default 60)
#   CORVANE_CHARSET      callers' character set when their terminal type does
#                        not tell: ask, utf-8 or cp437 (default ask)
#   CORVANE_RLOGIN       rlogin listener for callers sent by other BBSes
#                        (default 127.0.0.1:5513; this machine, as peer "local",
#                        is the one BBS allowed to use it)
#   CORVANE_SSH          SSH listener for callers (default 127.0.0.1:2222)
#   CORVANE_WEB          the web page's listener (default 127.0.0.1:8080)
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

how_to_attach() {
  echo "Corvane runs in the tmux session \"$session\": windows kernel, node1, node2."
  echo "  attach:   make start    (or: $(tmux_command) attach -t $session)"
  echo "  callers:  telnet ${telnet%:*} ${telnet##*:}"
  echo "            ssh -p ${ssh##*:} new@${ssh%:*}   (new: register; then your BBS name, _ for a blank)"
  echo "            $bin/doorlink rlogin $rlogin --secret-file $rlogin_secret DOOR32.SYS   (a caller another BBS sends)"
  echo "            http://$web/   (the web page)"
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
  write_conf
  rm -f "$run/stopping" "$run/corvane-run.pid" "$run/node1.tty" "$run/node2.tty" "$run/corvane-run.out"
  # The nodes' windows keep the host's 80 by 25 whatever the terminal that
  # attaches; the kernel's window takes the terminal's size.
  tm new-session -d -s "$session" -n kernel -x 80 -y 25 -e "CORVANE_HOME=$home" -- sh "$src/scripts/window.sh" kernel "$bin"
  for n in 1 2; do
    tm new-window -d -t "=$session:" -n "node$n" -e "CORVANE_HOME=$home" -- sh "$src/scripts/window.sh" node "$n"
    tm set-option -w -t "=$session:node$n" window-size manual
    tm resize-window -t "=$session:node$n" -x 80 -y 25
  done
  for w in kernel node1 node2; do
    tm set-option -w -t "=$session:$w" automatic-rename off
    tm set-option -w -t "=$session:$w" allow-rename off
  done
  # Until the kernel listens: a configuration corvane-run refuses, or a
  # kernel that cannot start, ends the session; what they said is kept.
  tries=150
  while :; do
    if [ -f "$run/corvane-run.out" ] && grep -q 'telnet listening on' "$run/corvane-run.out"; then
      break
    fi
    tries=$((tries - 1))
    if ! running || [ "$tries" -le 0 ]; then
      echo "Corvane did not start; it said:" >&2
      [ -f "$run/corvane-run.out" ] && tail -n 20 "$run/corvane-run.out" >&2
      running && "$src/scripts/stop.sh" >/dev/null 2>&1
      exit 1
    fi
    sleep 0.1
  done
  attach
fi

write_conf
echo "connect with:  telnet ${telnet%:*} ${telnet##*:}"
echo "or by SSH:  ssh -p ${ssh##*:} new@${ssh%:*}   (new: register; then your BBS name, _ for a blank)"
echo "or as a caller another BBS sends:  $bin/doorlink rlogin $rlogin --secret-file $rlogin_secret DOOR32.SYS"
echo "or from the web page:  http://$web/"
echo "the log follows (type 'help' for the kernel's sysop commands; Ctrl-C stops all)"
exec "$bin/corvane-run" --hangup-stops --node-screen 1="$home/node1.screen" --node-screen 2="$home/node2.screen" "$conf"
