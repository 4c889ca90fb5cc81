#!/bin/sh
# Try a caller session by hand: a copy of examples/data in a scratch
# directory, corvane (node 1) listening on a loopback cable, and fake-link
# on this terminal as the link and the caller.
#
#   tests/tools/fake_link.sh [BIN_DIR] [fake-link options]
#     BIN_DIR defaults to build/bin; options: --name NAME --graphics 0|1
#     --minutes N --age N (see tools/fake_link/main.cpp). PORT picks the
#     cable's port (default 7101). The host's local screen goes to
#     $dir/screen, its messages to $dir/stderr.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:-$src/build/bin}" && pwd)
[ $# -gt 0 ] && shift
port=${PORT:-7101}
dir=$(mktemp -d /tmp/corvane-try.XXXXXX)
cp -R "$src/examples/data/." "$dir/"
cd "$dir"
PATH="$dir/doors:$PATH" CORVANE_COM1="tcp:127.0.0.1:$port" \
  "$bin/corvane" /C1 /B38400 /N1 /Psysop </dev/null >"$dir/screen" 2>"$dir/stderr" &
host=$!
trap 'kill $host 2>/dev/null; wait $host 2>/dev/null; echo "data left in $dir"' EXIT INT TERM
sleep 0.5
"$bin/fake-link" "127.0.0.1:$port" "$@"
