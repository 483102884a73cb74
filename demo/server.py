#!/usr/bin/env python3
"""A stand-in for the VELNA chat server, for the demo and the end-to-end tests.

It serves, over HTTPS, the pages the client's windows load and the update
endpoint:

    /vuexy/app-chat/standalone                 the main page: a small working chat
    /vuexy/app-chat/console                    the console of the protocol, for developers
    /vuexy/app-chat/notif                      the notification page
    /api/demo/...                              the chat's own interface (ChatRoom)
    /taches/fenetre/<id>                       a task page
    /recherche/fenetre/<reference>             an order page
    /api/chat-app/version/<target>/<arch>/<v>  the update endpoint
    /releases/<name>                           the packages of the release on offer

The chat has three channels and two colleagues, Marie and Karim, who write
now and then (--chatter sets how often; 0 keeps them quiet) and answer the
user's messages. Its state lives in memory: a restart starts it afresh.

With --release, it offers a newer signed version of the client (a release
description written by scripts/sign-release, with its package beside it),
so that the page's update controls run the whole update.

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
import random
import re
import select
import signal
import socket
import ssl
import sys
import threading
import time
from dataclasses import dataclass, field
from typing import Callable
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

PAGES_DIR = Path(__file__).resolve().parent / "pages"

MAIN_PAGE_PATH = "/vuexy/app-chat/standalone"
NOTIF_PAGE_PATH = "/vuexy/app-chat/notif"
CONSOLE_PAGE_PATH = "/vuexy/app-chat/console"
CHAT_API_PREFIX = "/api/demo/"
TASK_PAGE_PREFIX = "/taches/fenetre/"
ORDER_PAGE_PREFIX = "/recherche/fenetre/"
UPDATE_PATH = re.compile(
    r"^/api/chat-app/version/(?P<target>[^/]+)/(?P<arch>[^/]+)/(?P<version>[^/]+)$")
RELEASES_PREFIX = "/releases/"
PACKAGE_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.+-]*$")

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
    # The port the request came from on the server's side of the connection
    # (the tests tell a proxy's tunnels by it).
    peer_port: int = 0
    # Set by the handler: tells a long-running route that the client has gone.
    client_gone: Callable[[], bool] = lambda: False

    def arg(self, name: str, default: str = "") -> str:
        values = self.query.get(name)
        return values[0] if values else default


# ---------------------------------------------------------------------------
# Update endpoint


@dataclass
class Release:
    """A release on offer: its version, the answer body (the release
    description), and the package files served under /releases/."""
    version: str
    body: dict
    packages: dict[str, bytes] = field(default_factory=dict)

    @staticmethod
    def from_description(path: Path) -> "Release":
        """The release described by a file of scripts/sign-release: its
        packages are the files named by the last segment of each "url",
        read from the description's folder."""
        body = json.loads(path.read_text(encoding="utf-8"))
        urls = [body["url"]] if "url" in body else []
        urls += [entry["url"] for entry in body.get("platforms", {}).values()]
        packages = {}
        for url in urls:
            name = urlsplit(url).path.rsplit("/", 1)[-1]
            if not PACKAGE_NAME.match(name):
                raise ValueError("%s: cannot serve the package of %r" % (path, url))
            packages[name] = (path.parent / name).read_bytes()
        return Release(str(body["version"]), body, packages)


@dataclass
class UpdateRequest:
    """One request seen by the update routes, for the tests."""
    path: str
    accept: str
    peer_port: int = 0


class Releases:
    """What the update endpoint offers.

    With nothing on offer every client is up to date and the endpoint answers
    204 No Content. A release put on offer with `offer` is answered to every
    client whose version is older, as JSON, and its packages are served.
    `set_down(True)` makes both routes behave as a server that is down: the
    connection is closed without an answer.
    """

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._release: Release | None = None
        self._down = False
        self.requests: list[UpdateRequest] = []
        # Called before a package is served (the tests hold it back there).
        self.before_package: Callable[[], None] | None = None

    def offer(self, release: Release | None) -> None:
        with self._lock:
            self._release = release

    def set_down(self, down: bool) -> None:
        with self._lock:
            self._down = down

    def reset(self) -> None:
        with self._lock:
            self._release = None
            self._down = False
            self.requests = []
            self.before_package = None

    def _record(self, req: "Request") -> tuple[Release | None, bool]:
        with self._lock:
            self.requests.append(UpdateRequest(req.path, req.headers.get("accept", ""), req.peer_port))
            return self._release, self._down

    def answer(self, req: "Request", target: str, arch: str, current_version: str) -> Response | None:
        release, down = self._record(req)
        if down:
            return None
        if release is None or not _is_newer(release.version, current_version):
            return Response.empty(204)
        return Response.json(release.body)

    def package(self, req: "Request", name: str) -> Response | None:
        release, down = self._record(req)
        if down:
            return None
        if release is None or name not in release.packages:
            return Response.html(NOT_FOUND_PAGE, 404)
        hook = self.before_package
        if hook is not None:
            hook()
        return Response(200, release.packages[name], "application/octet-stream")


def _version_key(text: str) -> tuple[int, ...] | None:
    parts = text.split(".")
    if not all(p.isdigit() for p in parts):
        return None
    return tuple(int(p) for p in parts)


def _is_newer(offered: str, current: str) -> bool:
    a, b = _version_key(offered), _version_key(current)
    return a is not None and b is not None and a > b


# ---------------------------------------------------------------------------
# The chat


ME = "Vous"
MARIE = "Marie Dupont"
KARIM = "Karim Benali"
COLLEAGUES = (MARIE, KARIM)

# id, name, topic
CHANNELS = (
    ("general", "Général", "Toute l'équipe"),
    ("projet-atlas", "Projet Atlas", "Migration de l'entrepôt"),
    ("support", "Support clients", "Demandes et incidents"),
)
CHANNEL_IDS = frozenset(c[0] for c in CHANNELS)

# Where the chat starts: a little history in each channel.
HISTORY = (
    ("general", MARIE, "Bonjour à tous ! Le point d'équipe est à 10 h comme d'habitude."),
    ("general", KARIM, "Bien noté. J'apporte les chiffres de la semaine."),
    ("projet-atlas", KARIM, "J'ai ouvert la tâche #42 pour le plan de bascule, vos remarques sont bienvenues."),
    ("projet-atlas", MARIE, "Je la relis cet après-midi."),
    ("support", MARIE, "La commande C12345 est bloquée en préparation, quelqu'un peut regarder ?"),
    ("general", MARIE, "Pensez à remplir vos disponibilités pour la formation de jeudi."),
)

# What the colleagues say now and then, in turn.
CHATTER = (
    ("projet-atlas", KARIM, "Les tests de charge sont passés, détails dans la tâche #57."),
    ("general", MARIE, "Quelqu'un a vu mes clés ? Porte-clés bleu, près de la machine à café."),
    ("support", KARIM, "Le client de la commande C20417 demande une livraison avant vendredi."),
    ("general", KARIM, "Il reste des croissants en salle de pause !"),
    ("projet-atlas", MARIE, "J'ai mis à jour la tâche #42 : la bascule est prévue mardi soir."),
    ("support", MARIE, "Ticket résolu pour la commande C12345, le colis part demain."),
    ("general", MARIE, "Réunion déplacée en salle B à 14 h."),
    ("projet-atlas", KARIM, "Tu peux valider la tâche #61 quand tu as un moment ?"),
)

# How the colleagues answer the user.
REPLIES = (
    "D'accord, merci !",
    "Bien reçu 👍",
    "Je regarde ça tout de suite.",
    "Parfait, on en reparle au point d'équipe.",
    "Très bien, je te tiens au courant.",
)

MAX_MESSAGE_CHARS = 2000
# Messages kept per channel; the oldest go first.
MAX_CHANNEL_MESSAGES = 500
PRESENCES = ("online", "busy", "away")


@dataclass
class Message:
    id: int
    channel: str
    author: str
    text: str
    time: float

    def as_json(self) -> dict:
        return {"id": self.id, "channel": self.channel, "author": self.author,
                "text": self.text, "time": int(self.time * 1000)}


class ChatRoom:
    """The chat's state: the channels' messages, numbered in the order they
    were written, and the user's presence. Safe to use from any thread."""

    def __init__(self, seed: int | None = None) -> None:
        self._cond = threading.Condition()
        self._messages: list[Message] = []
        self._next_id = 1
        self._chatter_turn = 0
        self._random = random.Random(seed)
        self.presence = "online"
        now = time.time()
        with self._cond:
            for i, (channel, author, text) in enumerate(HISTORY):
                self._append(channel, author, text, now - (len(HISTORY) - i) * 600)

    def _append(self, channel: str, author: str, text: str, when: float) -> Message:
        """Called with the room's lock held."""
        message = Message(self._next_id, channel, author, text, when)
        self._next_id += 1
        self._messages.append(message)
        in_channel = [m for m in self._messages if m.channel == channel]
        if len(in_channel) > MAX_CHANNEL_MESSAGES:
            self._messages.remove(in_channel[0])
        self._cond.notify_all()
        return message

    def state(self) -> dict:
        with self._cond:
            return {
                "me": {"name": ME, "presence": self.presence},
                "colleagues": list(COLLEAGUES),
                "channels": [{"id": c, "name": n, "topic": t} for c, n, t in CHANNELS],
                "messages": [m.as_json() for m in self._messages],
            }

    def messages(self) -> list[Message]:
        with self._cond:
            return list(self._messages)

    def post(self, channel: str, author: str, text: str) -> Message | None:
        """Adds a message; None when the channel is unknown or the text empty
        or too long."""
        text = text.strip()
        if channel not in CHANNEL_IDS or not text or len(text) > MAX_MESSAGE_CHARS:
            return None
        with self._cond:
            return self._append(channel, author, text, time.time())

    def wait(self, after: int, timeout: float, client_gone: Callable[[], bool] = lambda: False) -> list[Message]:
        """The messages numbered above `after`, as soon as there is one, or
        none after `timeout` seconds or once the client has gone."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                newer = [m for m in self._messages if m.id > after]
                left = deadline - time.monotonic()
                if newer or left <= 0 or client_gone():
                    return newer
                self._cond.wait(min(left, 0.5))

    def colleague_says(self, channel: str | None = None) -> Message:
        """The next line of the colleagues' chatter, in `channel` if given."""
        with self._cond:
            line = CHATTER[self._chatter_turn % len(CHATTER)]
            self._chatter_turn += 1
            return self._append(channel if channel in CHANNEL_IDS else line[0], line[1], line[2],
                                time.time())

    def reply_later(self, channel: str, delay: float) -> None:
        """A colleague answers the user in `channel` after `delay` seconds."""
        with self._cond:
            author = self._random.choice(COLLEAGUES)
            text = self._random.choice(REPLIES)
        timer = threading.Timer(delay, lambda: self.post(channel, author, text))
        timer.daemon = True
        timer.start()

    def set_presence(self, status: str) -> bool:
        if status not in PRESENCES:
            return False
        with self._cond:
            self.presence = status
        return True

    def chatter(self, every: float, stop: threading.Event) -> None:
        """Lets the colleagues write about every `every` seconds until `stop`."""
        while not stop.wait(every * self._random.uniform(0.6, 1.4)):
            self.colleague_says()


def _json_body(req: "Request") -> dict | None:
    if req.headers.get("content-type", "").split(";")[0].strip() != "application/json":
        return None
    try:
        value = json.loads(req.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def chat_api(chat: ChatRoom, req: "Request") -> Response | None:
    """The chat's interface for its page:
        GET  /api/demo/state            channels, messages, the user's presence
        GET  /api/demo/wait?after=N     the messages above N, held up to 20 s
        POST /api/demo/messages         {"channel", "text"}: the user writes
        POST /api/demo/presence         {"status"}: the user's presence
        POST /api/demo/colleague        {"channel"?}: a colleague writes now
    Requests that write take JSON only, so that no other site's form can
    post to them."""
    name = req.path[len(CHAT_API_PREFIX):]
    if req.method == "GET" and name == "state":
        return Response.json(chat.state())
    if req.method == "GET" and name == "wait":
        after = req.arg("after", "0")
        if not after.isdigit():
            return Response.json({"error": "after"}, 400)
        messages = chat.wait(int(after), 20.0, req.client_gone)
        return Response.json({"messages": [m.as_json() for m in messages]})
    if req.method != "POST" or name not in ("messages", "presence", "colleague"):
        return None
    body = _json_body(req)
    if body is None:
        return Response.json({"error": "JSON attendu"}, 415)
    if name == "messages":
        message = chat.post(str(body.get("channel", "")), ME, str(body.get("text", "")))
        if message is None:
            return Response.json({"error": "message refusé"}, 400)
        chat.reply_later(message.channel, random.uniform(2.0, 5.0))
        return Response.json(message.as_json(), 201)
    if name == "presence":
        if not chat.set_presence(str(body.get("status", ""))):
            return Response.json({"error": "statut inconnu"}, 400)
        return Response.empty(204)
    return Response.json(chat.colleague_says(body.get("channel")).as_json(), 201)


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

    def __init__(self, chat: ChatRoom | None = None) -> None:
        self.releases = Releases()
        self.chat = chat if chat is not None else ChatRoom()

    def route(self, req: Request) -> Response | None:
        path = req.path
        if path.startswith(CHAT_API_PREFIX):
            answer = chat_api(self.chat, req)
            return answer if answer is not None else Response.html(NOT_FOUND_PAGE, 404)
        if req.method not in ("GET", "HEAD"):
            return Response.html(NOT_FOUND_PAGE, 404)
        if path == "/":
            return Response(302, headers={"Location": MAIN_PAGE_PATH})
        if path == MAIN_PAGE_PATH:
            return Response.html(read_page("chat.html"))
        if path == CONSOLE_PAGE_PATH:
            return Response.html(read_page("console.html"))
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
            return self.releases.answer(req, m["target"], m["arch"], m["version"])
        if path.startswith(RELEASES_PREFIX):
            name = path[len(RELEASES_PREFIX):]
            if PACKAGE_NAME.match(name):
                return self.releases.package(req, name)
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


# Far above any page's report or message; a larger body is refused unread.
MAX_REQUEST_BODY = 16 * 1024 * 1024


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
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0 or length > MAX_REQUEST_BODY:
            self.send_error(413 if length > 0 else 400)
            self.close_connection = True
            return
        body = self.rfile.read(length) if length > 0 else b""
        req = Request(
            method=self.command,
            path=parts.path,
            query=parse_qs(parts.query),
            headers={k.lower(): v for k, v in self.headers.items()},
            body=body,
            peer_port=int(self.client_address[1]) if len(self.client_address) > 1 else 0,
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
        if "Cache-Control" not in resp.headers:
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
    parser.add_argument("--release", type=Path, metavar="DESCRIPTION",
                        help="propose cette version (description écrite par scripts/sign-release, "
                             "paquet à côté)")
    parser.add_argument("--chatter", type=float, default=40.0, metavar="SECONDS",
                        help="les collègues écrivent environ toutes les SECONDS secondes (0 : jamais)")
    args = parser.parse_args(argv)

    site = Site()
    stop_chatter = threading.Event()
    if args.chatter > 0:
        threading.Thread(target=site.chat.chatter, args=(args.chatter, stop_chatter),
                         name="chatter", daemon=True).start()
    if args.release:
        release = Release.from_description(args.release)
        site.releases.offer(release)
        print("VELNA chat server offers version %s" % release.version, flush=True)
    server = make_server(site, args.port, args.cert, args.key, args.bind, args.verbose)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("VELNA chat server on https://%s:%d%s" % (args.bind, args.port, MAIN_PAGE_PATH),
          flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        stop_chatter.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
