"""The kernel's web gateway over TLS (see web_tls.sh)."""

import os
import socket
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import kernel_process  # noqa: E402
import ws_client  # noqa: E402

from kernel_process import fail, start, stop, wait_log  # noqa: E402

BIN = sys.argv[1]
work = kernel_process.make_work("corvane-tls.")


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

start(kernel_args(crt, key))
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
