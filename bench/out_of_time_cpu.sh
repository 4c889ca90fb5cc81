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
. "$(dirname "$0")/lib/host_on_cable.sh"
seconds=${2:-10}
start_host out_of_time_cpu "${1:-build/bin}" "$seconds"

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
