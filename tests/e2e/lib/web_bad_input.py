"""The kernel alone with its web gateway (see web_bad_input.sh), driven by
raw sockets from several loopback addresses, checking exact bytes."""

import os
import shutil
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import kernel_process  # noqa: E402
import ws_client  # noqa: E402
from ws_client import BINARY, CONTINUATION, TEXT, Closed, frame  # noqa: E402

from kernel_process import fail, log, log_count, start, stop, wait_log  # noqa: E402

BIN = sys.argv[1]
work = kernel_process.make_work("corvane-web.")


def http(raw, source="127.0.0.1", read_all=True):
    """Sends raw bytes, returns all the gateway answered before it closed."""
    s = socket.create_connection(("127.0.0.1", web_port), timeout=15, source_address=(source, 0))
    s.sendall(raw)
    got = b""
    while read_all:
        try:
            data = s.recv(65536)
        except ConnectionResetError:
            break
        if not data:
            break
        got += data
    s.close()
    return got


def status(answer):
    return answer.split(b"\r\n", 1)[0].decode(errors="replace")


def read_until(ws, text, what):
    got = b""
    while text not in got:
        try:
            _, data = ws.read_message()
        except Closed as e:
            fail(f"closed ({e}) before {text!r}: {what}; read {got!r}")
        got += data
    return got


def closed_with(ws, what):
    """Reads to the server's close; returns (its code, what came before)."""
    got = b""
    while True:
        try:
            _, data = ws.read_message()
            got += data
        except Closed as e:
            return e.args[0], got
        except OSError as e:
            fail(f"no close frame ({e}): {what}")


# The page's folder, and beside it a file the gateway must never serve
# (a link to it sits in the folder).
root = os.path.join(work, "web")
shutil.copytree(os.path.join(BIN, "web"), root)
with open(os.path.join(work, "private.txt"), "w") as f:
    f.write("PRIVATE-BYTES")
os.symlink(os.path.join(work, "private.txt"), os.path.join(root, "leak.txt"))

start([os.path.join(BIN, "bbskernel"), "--lines", "8", "--telnet", "127.0.0.1:0", "--web", "127.0.0.1:0",
       "--web-root", root, "--users", os.path.join(work, "users.db"), "--programs", BIN, "--login-deadline", "6"])
telnet_port = int(wait_log(r"telnet listening on 127\.0\.0\.1:(\d+)", "the telnet listener").group(1))
web_port = int(wait_log(r"web listening on 127\.0\.0\.1:(\d+)", "the web listener").group(1))

# A head that never ends, from its own address: answered 408 after ten
# seconds (looked at last, while everything else goes on).
slow = socket.create_connection(("127.0.0.1", web_port), timeout=20, source_address=("127.0.0.9", 0))
slow.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
slow_since = time.time()

# The page itself, byte for byte.
answer = http(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
with open(os.path.join(root, "index.html"), "rb") as f:
    page = f.read()
if status(answer) != "HTTP/1.1 200 OK" or not answer.endswith(b"\r\n\r\n" + page):
    fail(f"GET / answered {answer[:200]!r}")
if b"Content-Length: %d\r\n" % len(page) not in answer:
    fail("GET / has no right Content-Length")

# Paths out of the folder, each from 127.0.0.4: refused, one log line.
for target, want in [(b"/../private.txt", 400), (b"/%2e%2e/private.txt", 400), (b"/web/../../private.txt", 400),
                     (b"/..%2fprivate.txt", 400), (b"/leak.txt", 404), (b"/users.db", 404)]:
    answer = http(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n", source="127.0.0.4")
    if not status(answer).startswith(f"HTTP/1.1 {want} ") or b"PRIVATE" in answer:
        fail(f"GET {target!r} answered {answer[:200]!r}")
wait_log(r"web: a request from 127\.0\.0\.4:\d+ refused: the path /\.\./private\.txt", "the first bad path")
time.sleep(0.3)
if log_count(r"127\.0\.0\.4") != 1:
    fail("the bad paths of one address were logged more than once")

# /ws with no Upgrade, a wrong one, an old version; another method.
for head, want in [(b"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", 400),
                   (b"GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
                    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", 400),
                   (b"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 7\r\n\r\n", 426),
                   (b"DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405)]:
    answer = http(head, source="127.0.0.5")
    if not status(answer).startswith(f"HTTP/1.1 {want} "):
        fail(f"{head[:40]!r} answered {answer[:120]!r}")

# A huge head: refused at 8 KiB, whatever more is on its way.
answer = http(b"GET / HTTP/1.1\r\nX-Filler: " + b"a" * 16384 + b"\r\n\r\n", source="127.0.0.6")
if status(answer) != "HTTP/1.1 431 Request Header Fields Too Large":
    fail(f"a huge head answered {answer[:120]!r}")
wait_log(r"web: a request from 127\.0\.0\.6:\d+ refused: a request head of over 8192 bytes", "the huge head")

# Fragments of one message reach the front as one; a text frame then
# ends the WebSocket (1003) and the line is let go.
ws = ws_client.WebSocket("127.0.0.1", web_port, source="127.0.0.7")
read_until(ws, b"Name: ", "the front's prompt on a web call")
ws.send_raw(frame(BINARY, b"Fr", fin=False) + frame(CONTINUATION, b"ag", fin=False) + frame(CONTINUATION, b"gy\r"))
read_until(ws, b"Register as Fraggy (Y/N)? ", "the name typed in three fragments")
ws.send(b"hello", TEXT)
code, _ = closed_with(ws, "a text frame")
if code != 1003:
    fail(f"a text frame closed with {code}")
ws.close()
wait_log(r"line \d: call from 127\.0\.0\.7:\d+ ended: the caller hung up", "the line after a text frame")

# A message too large, and an unmasked frame.
for data, want, what in [(frame(BINARY, b"x" * 70000), 1009, "a frame of 70000 bytes"),
                         (frame(BINARY, b"x" * 100, length=1 << 40), 1009, "a frame claiming 2^40 bytes"),
                         (frame(BINARY, b"abc", masked=False), 1002, "an unmasked frame")]:
    ws = ws_client.WebSocket("127.0.0.1", web_port, source="127.0.0.8")
    read_until(ws, b"Name: ", what)
    ws.send_raw(data)
    code, _ = closed_with(ws, what)
    if code != want:
        fail(f"{what} closed with {code}, not {want}")
    ws.close()
wait_log(r"web: a request from 127\.0\.0\.8:\d+ refused: closed the WebSocket for a message too large", "1009")

# A user who is CP437 on telnet is UTF-8 on the page, and still CP437 on
# telnet after it.
def telnet_until(t, text, what):
    got = b""
    while text not in got:
        data = t.recv(4096)
        if not data:
            fail(f"the telnet call ended before {text!r}: {what}; read {got!r}")
        got += data
    return got


t = socket.create_connection(("127.0.0.1", telnet_port), timeout=10, source_address=("127.0.0.12", 0))
for prompt, answer in [(b"Name: ", b"Pat Pc\r"), (b"(Y/N)? ", b"y"), (b"Choose a password: ", b"pa55word\r"),
                       (b"The password again: ", b"pa55word\r"), (b"Real name: ", b"P\r"), (b"City: ", b"C\r"),
                       (b"State: ", b"S\r"), (b"(MM/DD/YYYY): ", b"01/02/1990\r"), (b"Phone number: ", b"1\r"),
                       (b"(Y/N)? ", b"n")]:
    telnet_until(t, prompt, "registering by telnet")
    t.sendall(answer)
telnet_until(t, b"Character set (now CP437)", "the telnet caller's character set")
t.close()
ws = ws_client.WebSocket("127.0.0.1", web_port, source="127.0.0.13")
read_until(ws, b"Name: ", "the web log-in")
ws.send(b"Pat Pc\r")
read_until(ws, b"Password: ", "the web log-in")
ws.send(b"pa55word\r")
read_until(ws, b"Character set (now UTF-8)", "the same user on the page")
ws.close()
t = socket.create_connection(("127.0.0.1", telnet_port), timeout=10, source_address=("127.0.0.12", 0))
telnet_until(t, b"Name: ", "the telnet log-in")
t.sendall(b"Pat Pc\r")
telnet_until(t, b"Password: ", "the telnet log-in")
t.sendall(b"pa55word\r")
telnet_until(t, b"Character set (now CP437)", "the user's own choice on telnet after the page")
t.close()

# 500 WebSockets at once from one address: three calls are taken (the
# per-address limit), every other is told why and closed.
N = 500
results = [None] * N


def one_socket(i):
    try:
        w = ws_client.WebSocket("127.0.0.1", web_port, source="127.0.0.2", timeout=30)
    except (Closed, OSError) as e:
        results[i] = "failed: %s" % e
        return
    got = b""
    try:
        while b"Name: " not in got and b"Please call again later." not in got:
            _, data = w.read_message()
            got += data
        results[i] = (w, got)
    except (Closed, OSError):
        results[i] = (None, got)
        w.close()


threads = [threading.Thread(target=one_socket, args=(i,)) for i in range(N)]
for t in threads:
    t.start()
# Meanwhile a telnet caller and a web caller from elsewhere are served.
t = socket.create_connection(("127.0.0.1", telnet_port), timeout=10, source_address=("127.0.0.3", 0))
got = b""
while b"Name: " not in got:
    data = t.recv(4096)
    if not data:
        fail("the telnet caller was let go during the flood")
    got += data
other = ws_client.WebSocket("127.0.0.1", web_port, source="127.0.0.10")
read_until(other, b"Name: ", "a web caller from another address during the flood")
for th in threads:
    th.join(60)
taken = [r for r in results if isinstance(r, tuple) and b"Name: " in r[1]]
refused = [r for r in results if isinstance(r, tuple) and b"Too many calls from your address at once" in r[1]]
if len(taken) != 3 or len(refused) != N - 3:
    fail(f"of {N} WebSockets {len(taken)} were taken and {len(refused)} told too many; others: "
         f"{[r for r in results if r not in taken and r not in refused][:3]}")
time.sleep(0.5)
if log_count(r"web caller from 127\.0\.0\.2:\d+ turned away") > 5:
    fail("the turned-away WebSockets filled the log")
for w, _ in taken:
    w.close()
t.close()
other.close()

# A web caller who never logs in is let go at the login deadline.
ws = ws_client.WebSocket("127.0.0.1", web_port, source="127.0.0.11", timeout=15)
read_until(ws, b"Name: ", "the last caller")
start = time.time()
code, said = closed_with(ws, "the login deadline")
if code != 1000 or not 4 <= time.time() - start <= 9:
    fail(f"the login deadline closed with {code} after {time.time() - start:.1f} s: {said!r}")
ws.close()

# The slow head from the start: 408 at ten seconds.
slow.settimeout(15)
answer = b""
while True:
    data = slow.recv(4096)
    if not data:
        break
    answer += data
if status(answer) != "HTTP/1.1 408 Request Timeout" or not 9 <= time.time() - slow_since <= 14:
    fail(f"the slow head answered {answer[:80]!r} after {time.time() - slow_since:.1f} s")
slow.close()

stop()
print("PASS")
