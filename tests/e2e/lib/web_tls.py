"""The kernel's web gateway over TLS (see web_tls.sh)."""

import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import ws_client  # noqa: E402

BIN = sys.argv[1]
work = tempfile.mkdtemp(prefix="corvane-tls.")
log = []
kernel = None


def fail(why):
    print("FAIL: " + why)
    print("kernel log:\n" + "".join(log))
    stop(False)
    sys.exit(1)


def stop(check=True):
    """Ends the kernel as a sysop would; with `check` it must have stopped
    cleanly (a sanitizer's report ends it otherwise)."""
    status = 0
    if kernel and kernel.poll() is None:
        kernel.terminate()
        try:
            status = kernel.wait(20)
        except subprocess.TimeoutExpired:
            kernel.kill()
            status = kernel.wait()
    shutil.rmtree(work, ignore_errors=True)
    if check and status != 0:
        time.sleep(0.2)
        print(f"FAIL: the kernel ended with status {status}\nkernel log:\n" + "".join(log))
        sys.exit(1)


def wait_log(pattern, what, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        for line in list(log):
            m = re.search(pattern, line)
            if m:
                return m
        time.sleep(0.02)
    fail(f"no {pattern!r} in the kernel log: {what}")


def certificate(name):
    crt, key = os.path.join(work, name + ".crt"), os.path.join(work, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", crt], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return crt, key


def kernel_args(crt, key):
    return [os.path.join(BIN, "bbskernel"), "--telnet", "127.0.0.1:0", "--web", "127.0.0.1:0",
            "--web-cert", crt, "--web-key", key, "--users", os.path.join(work, "users.db"), "--programs", BIN]


crt, key = certificate("bbs")
other_crt, other_key = certificate("other")

# A key that is not the certificate's: one line, and no start.
bad = subprocess.run(kernel_args(crt, other_key), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                     timeout=20)
if bad.returncode == 0 or f"web-key {other_key}: not the key of the certificate {crt}" not in bad.stderr:
    fail(f"a mismatched key: status {bad.returncode}, said {bad.stderr!r}")

kernel = subprocess.Popen(kernel_args(crt, key), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, cwd=work)
threading.Thread(target=lambda: [log.append(line) for line in kernel.stdout], daemon=True).start()
port = int(wait_log(r"web listening on 127\.0\.0\.1:(\d+)", "the web listener").group(1))
wait_log(r"over https and wss", "the gateway's TLS")

tls = ssl.create_default_context(cafile=crt)

# The page over https, checked against the certificate.
with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
    with tls.wrap_socket(raw, server_hostname="127.0.0.1") as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while True:
            data = s.recv(65536)
            if not data:
                break
            answer += data
with open(os.path.join(BIN, "web", "index.html"), "rb") as f:
    if not answer.startswith(b"HTTP/1.1 200 OK\r\n") or not answer.endswith(f.read()):
        fail(f"https GET / answered {answer[:120]!r}")

# The BBS over wss: the front's prompt, and a name typed back.
ws = ws_client.WebSocket("127.0.0.1", port, tls=tls)
got = b""
while b"Name: " not in got:
    got += ws.read_message()[1]
ws.send(b"Tess Tls\r")
while b"Register as Tess Tls (Y/N)? " not in got:
    got += ws.read_message()[1]
ws.close()
wait_log(r"line 0: web caller connected from 127\.0\.0\.1:\d+", "the wss caller on a line")

# Plain http on the TLS port is no TLS handshake: closed, logged.
with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    try:
        answer = s.recv(4096)
    except ConnectionResetError:
        answer = b""
    if b"index" in answer or answer.startswith(b"HTTP/1.1 200"):
        fail(f"plain http on the TLS port was served: {answer[:80]!r}")
wait_log(r"web: a request from 127\.0\.0\.1:\d+ refused: no TLS handshake", "plain http on the TLS port")

stop()
print("PASS")
