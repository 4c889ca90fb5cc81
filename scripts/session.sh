# Sourced by start.sh, stop.sh and window.sh: the settings from the
# environment (see start.sh), the corvane.conf written from them, and the
# home's own tmux server.
#
# Each home has a tmux server of its own, so two homes (two sysops, or a
# test beside a running system) never meet: its socket is run/tmux.sock in
# the home (run/ is the owner's only: whoever reaches the socket has the
# sysop's console and the nodes' keyboards), or, when that path is too
# long for a socket, a socket named after the home in tmux's own directory
# (tmux -L corvane-<checksum of the home>).

src=$(cd "$(dirname "$0")/.." && pwd)
# Run as root, the doors run as another account (corvane, else nobody),
# which must pass through every directory above the data: root's own home
# is closed to it, so root's default lies under /var/local.
if [ "$(id -u)" = 0 ]; then
  home=${CORVANE_HOME:-/var/local/corvane}
else
  home=${CORVANE_HOME:-${XDG_STATE_HOME:-$HOME/.local/state}/corvane}
fi
case "$home" in /*) ;; *) home="$(pwd)/$home" ;; esac
telnet=${CORVANE_TELNET:-127.0.0.1:2323}
port1=${CORVANE_HOST_PORT1:-7001}
port2=${CORVANE_HOST_PORT2:-7002}
minutes=${CORVANE_MINUTES:-60}
charset=${CORVANE_CHARSET:-ask}
rlogin=${CORVANE_RLOGIN:-127.0.0.1:5513}
ssh=${CORVANE_SSH:-127.0.0.1:2222}
web=${CORVANE_WEB:-127.0.0.1:8080}

# Files of the running system: corvane-run's process id, the marker of a
# stop in progress, the configuration written from the settings above,
# each node window's terminal.
run="$home/run"
session=corvane
conf="$run/corvane.conf"

# The local rlogin peer's secret, made at the first start (owner only) and
# kept: a BBS on this machine sends it as its client-user (doorlink
# --secret-file reads it from this file).
rlogin_secret="$home/rlogin.secret"
make_rlogin_secret() {
  [ -s "$rlogin_secret" ] && return 0
  (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' >"$rlogin_secret.tmp" &&
    mv "$rlogin_secret.tmp" "$rlogin_secret")
}

# Writes the configuration corvane-run runs the system from: the settings
# above, two nodes on host lines 4 and 5, this machine as the rlogin peer
# "local" with the secret above. As whoever starts it, root too: a trial
# in a source tree.
write_conf() {
  door_account_check
  if [ ! -d "$home" ]; then
    mkdir -p "$home"
    [ "$(id -u)" = 0 ] && chmod 711 "$home"
  fi
  mkdir -p "$run"
  chmod 700 "$run"
  make_rlogin_secret
  {
    echo "# Written by start.sh from its settings at each start."
    echo "home $home"
    echo "data data"
    echo "examples $src/examples/data"
    echo "user $(id -un)"
    [ "$(id -u)" = 0 ] && echo "allow-root yes"
    echo "log-files yes"
    echo "lines 6"
    echo "telnet $telnet"
    echo "rlogin $rlogin"
    echo "rlogin-peer local=127.0.0.1,secret=$(head -n 1 "$rlogin_secret")"
    echo "ssh $ssh"
    echo "web $web"
    echo "users users.db"
    echo "minutes $minutes"
    echo "charset $charset"
    echo "node 1 cable=tcp:127.0.0.1:$port1"
    echo "node 2 cable=tcp:127.0.0.1:$port2"
  } >"$conf"
}

# Started as root, says so when the door account cannot pass through every
# directory above the home (every door would then fail to start).
door_account_check() {
  [ "$(id -u)" = 0 ] || return 0
  command -v runuser >/dev/null 2>&1 || return 0
  account=${CORVANE_USER:-corvane}
  id "$account" >/dev/null 2>&1 || account=nobody
  above=$home
  while [ ! -d "$above" ]; do above=$(dirname "$above"); done
  if [ "$above" = "$home" ] && [ "$(stat -c %a "$home")" = 700 ] && [ "$(stat -c %u "$home")" = 0 ]; then
    chmod 711 "$home"
  fi
  if ! runuser -u "$account" -- test -x "$above" 2>/dev/null; then
    echo "warning: doors run as $account, which cannot pass through $above: set CORVANE_HOME to a" \
      "directory every directory above which others may pass (such as /var/local/corvane)" >&2
  fi
}

socket="$run/tmux.sock"
socket_label=""
if [ "${#socket}" -gt 100 ]; then
  socket_label="corvane-$(printf '%s' "$home" | cksum | cut -d' ' -f1)"
fi

# tmux on the home's server.
tm() {
  if [ -n "$socket_label" ]; then
    tmux -L "$socket_label" "$@"
  else
    tmux -S "$socket" "$@"
  fi
}

# How a sysop reaches that server by hand.
tmux_command() {
  if [ -n "$socket_label" ]; then
    printf 'tmux -L %s' "$socket_label"
  else
    printf "tmux -S '%s'" "$socket"
  fi
}

running() { tm has-session -t "=$session" 2>/dev/null; }
