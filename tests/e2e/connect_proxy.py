"""A local HTTP proxy that tunnels CONNECT requests, as a company's proxy
does for HTTPS, and records each tunnel: the target asked for and the local
port of its connection to that target, which the chat server sees as the
client's port.

Anything but CONNECT is answered 405: the client only speaks HTTPS.
"""

from __future__ import annotations

import select
import socket
import socketserver
import threading
from dataclasses import dataclass

# The largest request head a client may send before its CONNECT is refused.
MAX_HEAD = 16 * 1024


@dataclass(frozen=True)
class Tunnel:
    target: str        # "host:port" as the CONNECT line named it
    upstream_port: int  # this proxy's port on its connection to the target


class _Handler(socketserver.BaseRequestHandler):
    def handle(self) -> None:
        proxy: ConnectProxy = self.server.proxy  # type: ignore[attr-defined]
        client = self.request
        client.settimeout(30)
        head = b""
        try:
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk or len(head) + len(chunk) > MAX_HEAD:
                    return
                head += chunk
        except OSError:
            return
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            proxy.refused.append(line)
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except (OSError, ValueError):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            with proxy.lock:
                proxy.tunnels.append(Tunnel(parts[1], upstream.getsockname()[1]))
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            self._relay(client, upstream)

    @staticmethod
    def _relay(a: socket.socket, b: socket.socket) -> None:
        a.settimeout(None)
        b.settimeout(None)
        peers = {a: b, b: a}
        while True:
            readable, _, _ = select.select([a, b], [], [], 60)
            if not readable:
                return
            for sock in readable:
                try:
                    data = sock.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                try:
                    peers[sock].sendall(data)
                except OSError:
                    return


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ConnectProxy:
    """The proxy on a free port of 127.0.0.1, serving until `close`."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.tunnels: list[Tunnel] = []
        self.refused: list[str] = []
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.proxy = self  # type: ignore[attr-defined]
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.2}, daemon=True,
                                        name="connect-proxy-%d" % self.port)
        self._thread.start()

    @property
    def url(self) -> str:
        return "http://127.0.0.1:%d" % self.port

    def snapshot(self) -> list[Tunnel]:
        with self.lock:
            return list(self.tunnels)

    def close(self) -> None:
        self._server.shutdown()
        self._server.server_close()
