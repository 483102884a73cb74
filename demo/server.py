#!/usr/bin/env python3
"""A stand-in for the VELNA chat server, for the demo and the end-to-end tests.

It serves, over HTTPS, the pages the client's windows load and the update
endpoint:

    /vuexy/app-chat/standalone                 the main page (a console of the protocol)
    /vuexy/app-chat/notif                      the notification page
    /taches/fenetre/<id>                       a task page
    /recherche/fenetre/<reference>             an order page
    /api/chat-app/version/<target>/<arch>/<v>  the update endpoint

Only the Python standard library is used. The building blocks (Site,
Response, make_server, serve_in_thread) are imported by the end-to-end tests,
which put pages of their own on the same server.
"""

from __future__ import annotations

import argparse
import html
import http.server
import json
import mimetypes
import re
import select
import signal
import socket
import ssl
import sys
import threading
from dataclasses import dataclass, field
from typing import Callable
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

PAGES_DIR = Path(__file__).resolve().parent / "pages"

MAIN_PAGE_PATH = "/vuexy/app-chat/standalone"
NOTIF_PAGE_PATH = "/vuexy/app-chat/notif"
TASK_PAGE_PREFIX = "/taches/fenetre/"
ORDER_PAGE_PREFIX = "/recherche/fenetre/"
UPDATE_PATH = re.compile(
    r"^/api/chat-app/version/(?P<target>[^/]+)/(?P<arch>[^/]+)/(?P<version>[^/]+)$")

# Record identifiers the pages accept. Anything else is answered 404, so a
# path segment never reaches a page unchecked.
TASK_ID = re.compile(r"^[0-9]{1,10}$")
ORDER_REF = re.compile(r"^[A-Za-z0-9]{1,32}$")
ASSET_NAME = re.compile(r"^[a-z0-9][a-z0-9_.-]*\.(?:css|js|svg|png)$")


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    content_type: str | None = None
    headers: dict[str, str] = field(default_factory=dict)

    @staticmethod
    def html(text: str, status: int = 200) -> "Response":
        return Response(status, text.encode("utf-8"), "text/html; charset=utf-8")

    @staticmethod
    def json(value, status: int = 200) -> "Response":
        return Response(status, json.dumps(value).encode("utf-8"), "application/json")

    @staticmethod
    def empty(status: int = 204) -> "Response":
        return Response(status)


@dataclass
class Request:
    method: str
    path: str
    query: dict[str, list[str]]
    headers: dict[str, str]
    body: bytes
    # Set by the handler: tells a long-running route that the client has gone.
    client_gone: Callable[[], bool] = lambda: False

    def arg(self, name: str, default: str = "") -> str:
        values = self.query.get(name)
        return values[0] if values else default


# ---------------------------------------------------------------------------
# Update endpoint


@dataclass
class Release:
    """A release on offer: its version and, per platform, the answer body."""
    version: str
    body: dict


class Releases:
    """What the update endpoint offers.

    With nothing on offer every client is up to date and the endpoint answers
    204 No Content. A release put on offer with `offer` is answered to every
    client whose version is older, as JSON.
    """

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._release: Release | None = None

    def offer(self, release: Release | None) -> None:
        with self._lock:
            self._release = release

    def answer(self, target: str, arch: str, current_version: str) -> Response:
        with self._lock:
            release = self._release
        if release is None or not _is_newer(release.version, current_version):
            return Response.empty(204)
        return Response.json(release.body)


def _version_key(text: str) -> tuple[int, ...] | None:
    parts = text.split(".")
    if not all(p.isdigit() for p in parts):
        return None
    return tuple(int(p) for p in parts)


def _is_newer(offered: str, current: str) -> bool:
    a, b = _version_key(offered), _version_key(current)
    return a is not None and b is not None and a > b


# ---------------------------------------------------------------------------
# Pages


def read_page(name: str) -> str:
    return (PAGES_DIR / name).read_text(encoding="utf-8")


def fill(template: str, values: dict[str, str]) -> str:
    """Replaces {{NAME}} markers with HTML-escaped values; scripts read them
    back from data attributes, never from script text."""
    for key, value in values.items():
        template = template.replace("{{" + key + "}}", html.escape(value, quote=True))
    return template


def detail_page(kind: str, record: str) -> str:
    labels = {
        "task": ("Tâche", "T" + record),
        "order": ("Commande", record),
    }
    word, shown = labels[kind]
    return fill(read_page("detail.html"), {
        "KIND": kind,
        "WORD": word,
        "RECORD": record,
        "SHOWN": shown,
    })


NOT_FOUND_PAGE = """<!doctype html><meta charset="utf-8"><title>Introuvable</title>
<body style="font-family:sans-serif;padding:2em">
<h1>Page introuvable</h1><p>Cette adresse n'existe pas sur ce serveur.</p></body>"""


class Site:
    """The routes of the chat server. Subclasses add routes of their own by
    overriding `route` and falling back to this one."""

    def __init__(self) -> None:
        self.releases = Releases()

    def route(self, req: Request) -> Response:
        path = req.path
        if req.method not in ("GET", "HEAD"):
            return Response.html(NOT_FOUND_PAGE, 404)
        if path == "/":
            return Response(302, headers={"Location": MAIN_PAGE_PATH})
        if path == MAIN_PAGE_PATH:
            return Response.html(read_page("standalone.html"))
        if path == NOTIF_PAGE_PATH:
            return Response.html(read_page("notif.html"))
        if path.startswith(TASK_PAGE_PREFIX):
            record = path[len(TASK_PAGE_PREFIX):]
            if TASK_ID.match(record):
                return Response.html(detail_page("task", record))
        if path.startswith(ORDER_PAGE_PREFIX):
            record = path[len(ORDER_PAGE_PREFIX):]
            if ORDER_REF.match(record):
                return Response.html(detail_page("order", record))
        m = UPDATE_PATH.match(path)
        if m:
            return self.releases.answer(m["target"], m["arch"], m["version"])
        if path.startswith("/assets/"):
            name = path[len("/assets/"):]
            if ASSET_NAME.match(name) and (PAGES_DIR / "assets" / name).is_file():
                kind = mimetypes.guess_type(name)[0] or "application/octet-stream"
                if kind.startswith("text/") or kind.endswith("javascript"):
                    kind += "; charset=utf-8"
                return Response(200, (PAGES_DIR / "assets" / name).read_bytes(), kind)
        if path == "/favicon.ico":
            return Response.empty(204)
        return Response.html(NOT_FOUND_PAGE, 404)


# ---------------------------------------------------------------------------
# HTTPS server


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelnaChatServer/1.0"
    sys_version = ""

    def _client_gone(self) -> bool:
        # A client waiting for its answer sends nothing more on this
        # connection; data or end-of-file means it has gone away.
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
        except (OSError, ValueError):
            return True
        return bool(readable)

    def _serve(self) -> None:
        parts = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        req = Request(
            method=self.command,
            path=parts.path,
            query=parse_qs(parts.query),
            headers={k.lower(): v for k, v in self.headers.items()},
            body=body,
            client_gone=self._client_gone,
        )
        try:
            resp = self.server.site.route(req)
        except Exception as err:  # a broken route must not take the server down
            self.log_error("route %s failed: %r", parts.path, err)
            resp = Response.html("<h1>Erreur interne</h1>", 500)
        if resp is None:
            self.close_connection = True
            return
        self.send_response(resp.status)
        if resp.content_type:
            self.send_header("Content-Type", resp.content_type)
        if resp.status not in (204, 304):
            self.send_header("Content-Length", str(len(resp.body)))
        self.send_header("Cache-Control", "no-store")
        for key, value in resp.headers.items():
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD" and resp.body:
            self.wfile.write(resp.body)

    do_GET = do_HEAD = do_POST = _serve

    def handle(self) -> None:
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError, socket.timeout):
            # Clients that give up mid-handshake or mid-request are normal
            # (a window closed, a test ended); they are not the server's error.
            pass

    def log_message(self, fmt: str, *args) -> None:
        if self.server.verbose:
            sys.stderr.write("%s %s\n" % (self.log_date_time_string(), fmt % args))


class HTTPSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, site: Site, context: ssl.SSLContext, verbose: bool) -> None:
        self.site = site
        self.verbose = verbose
        self._context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = super().get_request()
        # The handshake runs lazily in the request's own thread, so a client
        # that stalls in it cannot block the accepting loop.
        return self._context.wrap_socket(sock, server_side=True,
                                         do_handshake_on_connect=False), addr


def make_server(site: Site, port: int, cert: str, key: str, bind: str = "127.0.0.1",
                verbose: bool = False) -> HTTPSServer:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return HTTPSServer((bind, port), site, context, verbose)


def serve_in_thread(server: HTTPSServer) -> threading.Thread:
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                              name="chat-server-%d" % server.server_address[1], daemon=True)
    thread.start()
    return thread


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Serveur de démonstration VELNA Chat (HTTPS).")
    parser.add_argument("--port", type=int, default=48443)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--cert", required=True, help="certificat PEM du serveur")
    parser.add_argument("--key", required=True, help="clé privée PEM du serveur")
    parser.add_argument("--verbose", action="store_true", help="journalise chaque requête")
    args = parser.parse_args(argv)

    server = make_server(Site(), args.port, args.cert, args.key, args.bind, args.verbose)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("VELNA chat server on https://%s:%d%s" % (args.bind, args.port, MAIN_PAGE_PATH),
          flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
