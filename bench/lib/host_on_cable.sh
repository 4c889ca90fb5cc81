# Sourced by the host's CPU benchmarks: start_host NAME BIN_DIR SECONDS
# waits for corvane (another target may still be building it), makes a
# temporary directory (removed on exit, with the host ended), picks a free
# loopback port ($port) and starts corvane /C1 /B38400 on a tcp cable
# there, in that directory ($dir), standard input held open, standard
# output to $dir/out. Sets $pid to corvane's process id.
start_host() {
  name=$1 bin=$2 seconds=$3
  case "$bin" in /*) ;; *) bin="$(pwd)/$bin" ;; esac
  corvane="$bin/corvane"
  waited=0
  while [ ! -x "$corvane" ]; do
    if [ "$waited" -ge 600 ]; then echo "$name: $corvane not found" >&2; exit 1; fi
    sleep 5; waited=$((waited + 5))
  done

  dir=$(mktemp -d)
  pid=""
  trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT INT TERM

  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir "$dir/NODE1"
  cd "$dir"
  # Standard input stays open (no end of input); $! is the last process of
  # the pipeline: corvane itself.
  sleep $((seconds + 60)) | CORVANE_COM1="tcp:127.0.0.1:$port" "$corvane" /C1 /B38400 >"$dir/out" 2>&1 &
  pid=$!
  sleep 1
  if [ ! -r "/proc/$pid/stat" ]; then echo "$name: corvane ended early:" >&2; cat "$dir/out" >&2; exit 1; fi
}
