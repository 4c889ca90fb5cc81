"""A small WebSocket client for the whole-system tests: it speaks to the
BBS's web gateway (and to Chromium's debugging port) over plain sockets, and
can send what no browser would (text frames, unmasked, oversized or
fragmented frames), so the tests see exact bytes both ways."""

import base64
import os
import socket
import struct

TEXT, BINARY, CLOSE, PING, PONG, CONTINUATION = 1, 2, 8, 9, 10, 0


def frame(opcode, payload=b"", fin=True, masked=True, length=None):
    """One frame as a client sends it; `length` may lie about the size."""
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | opcode])
    mask_bit = 0x80 if masked else 0
    if n < 126:
        head += bytes([mask_bit | n])
    elif n < 65536:
        head += bytes([mask_bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mask_bit | 127]) + struct.pack(">Q", n)
    if not masked:
        return head + payload
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class Closed(Exception):
    pass


class WebSocket:
    def __init__(self, host, port, path="/ws", protocols=None, timeout=10, headers=None, source=None, tls=None):
        """`tls`: an ssl.SSLContext to speak wss through."""
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        if tls:
            self.sock = tls.wrap_socket(self.sock, server_hostname=host)
        self.buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: {host}:{port}", "Upgrade: websocket", "Connection: Upgrade",
                 f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if protocols:
            lines.append("Sec-WebSocket-Protocol: " + ", ".join(protocols))
        lines += headers or []
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = self._read_until(b"\r\n\r\n")
        self.status_line = head.split(b"\r\n", 1)[0].decode()
        self.head = head.decode(errors="replace")
        if " 101 " not in self.status_line:
            raise Closed(self.status_line)

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed("the connection ended")
        self.buffer += data

    def _read_until(self, marker):
        while marker not in self.buffer:
            self._fill()
        at = self.buffer.index(marker) + len(marker)
        out, self.buffer = self.buffer[:at], self.buffer[at:]
        return out

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, data, opcode=BINARY):
        self.sock.sendall(frame(opcode, data))

    def read_frame(self):
        """(opcode, fin, payload) of the next frame from the server."""
        b0, b1 = self._take(2)
        if b1 & 0x80:
            raise AssertionError("the server masked a frame")
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._take(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._take(8))[0]
        return b0 & 0x0F, bool(b0 & 0x80), self._take(n)

    def read_message(self):
        """The next data message's payload (pings answered); Closed with the
        close code when the server closes."""
        parts = b""
        while True:
            opcode, fin, payload = self.read_frame()
            if opcode == PING:
                self.sock.sendall(frame(PONG, payload))
                continue
            if opcode == CLOSE:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
                raise Closed(code)
            parts += payload
            if fin:
                return opcode, parts

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
