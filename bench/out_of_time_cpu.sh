#!/bin/sh
# CPU seconds corvane uses while a caller who is out of time has a byte
# waiting that the host will not read, over a stretch of time (10 s by
# default). A stand-in link on the tcp cable raises DTR, sends 0xA6,
# answers the request with a block whose TIME is 0, sends one byte once
# the host announces the end, and then only reads: it never drops the
# line. Prints one line, with how often the host announced meanwhile
# (once a second is the pace of its waits):
#   out_of_time_cpu seconds=10 user=0.00 system=0.00 total=0.00 announcements=10 bytes=370
# Usage: bench/out_of_time_cpu.sh [BIN_DIR] [SECONDS]
set -eu
bin=${1:-build/bin}
seconds=${2:-10}
case "$bin" in /*) ;; *) bin="$(pwd)/$bin" ;; esac
corvane="$bin/corvane"

waited=0
while [ ! -x "$corvane" ]; do
  if [ "$waited" -ge 600 ]; then echo "out_of_time_cpu: $corvane not found" >&2; exit 1; fi
  sleep 5; waited=$((waited + 5))
done

dir=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$dir/NODE1"
cd "$dir"
sleep $((seconds + 60)) | CORVANE_COM1="tcp:127.0.0.1:$port" "$corvane" /C1 /B38400 >"$dir/out" 2>&1 &
pid=$!
sleep 1
if [ ! -r "/proc/$pid/stat" ]; then echo "out_of_time_cpu: corvane ended early:" >&2; cat "$dir/out" >&2; exit 1; fi

python3 - "$port" "$pid" "$seconds" <<'PY'
import os, select, socket, sys, time

port, pid, seconds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
hz = os.sysconf("SC_CLK_TCK")
MESSAGE = b"You are out of time for today!"

def ticks():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]), int(fields[12])  # utime, stime

def data(raw, state):
    # Undo the cable's framing: FF FF is FF, FF nn a line-state snapshot.
    out = bytearray()
    for b in raw:
        if state["escape"]:
            state["escape"] = False
            if b == 0xFF:
                out.append(b)
        elif b == 0xFF:
            state["escape"] = True
        else:
            out.append(b)
    return bytes(out)

for _ in range(100):
    try:
        s = socket.create_connection(("127.0.0.1", port))
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("out_of_time_cpu: no cable connection")

state = {"escape": False}
got = b""
s.sendall(b"\xff\x03" + b"\xa6")  # DTR and RTS on, then the connection byte
deadline = time.time() + 20
answered = typed = False
while not typed:
    if time.time() > deadline:
        sys.exit("out_of_time_cpu: the host never announced the end of the time")
    r, _, _ = select.select([s], [], [], 0.5)
    if not r:
        continue
    chunk = s.recv(65536)
    if not chunk:
        sys.exit("out_of_time_cpu: the host closed the cable")
    got += data(chunk, state)
    if not answered and b"\xa7" in got:
        s.sendall(b"\xe6" + b"USERNAME: Bench Caller\rTIME: 0\rGRAPHICS: 0\rEND:\r")
        answered = True
    if answered and b"\xe5" in got:
        s.sendall(b"x")  # a byte the host will not read while it ends the call
        typed = True

u0, s0 = ticks()
start = time.time()
received = b""
while time.time() - start < seconds:
    r, _, _ = select.select([s], [], [], 0.2)
    if r:
        chunk = s.recv(65536)
        if not chunk:
            break
        received += data(chunk, state)
u1, s1 = ticks()
print("out_of_time_cpu seconds=%d user=%.2f system=%.2f total=%.2f announcements=%d bytes=%d" % (
    seconds, (u1 - u0) / hz, (s1 - s0) / hz, (u1 - u0 + s1 - s0) / hz,
    received.count(MESSAGE), len(received)))
PY
