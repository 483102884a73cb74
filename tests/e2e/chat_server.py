"""The test chat server: the demo server's HTTPS plumbing with pages that obey
the test.

Every page the client loads from it runs the agent script (pages/agent.js):
it reports that it loaded, long-polls GET /__test/next for commands, runs
them through window.velna, and posts results and received events to
POST /__test/report. The test drives pages through `Hub` and `Page`.

Pages are told apart by kind, taken from the path: "main", "notif", "task",
"order" for the client's own addresses, and NAME for "/__test/page/NAME".
Two servers (two origins) share one hub.
"""

from __future__ import annotations

import importlib.util
import itertools
import json
import sys
import threading
import time
from collections import deque
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]


def _load_demo_server():
    spec = importlib.util.spec_from_file_location("velna_demo_server", REPO / "demo" / "server.py")
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


demo = _load_demo_server()
Response = demo.Response

# How long a page's request for its next command is held open when there is
# none; short enough that a page that went away is noticed soon.
POLL_HOLD_SECONDS = 5.0


class CallResult:
    def __init__(self, report: dict):
        self.ok = bool(report.get("ok"))
        self.value = report.get("value")
        self.error = report.get("error")

    def __repr__(self) -> str:
        return "CallResult(ok=%r, value=%r, error=%r)" % (self.ok, self.value, self.error)


class Page:
    """One loaded document (one run of the agent script)."""

    def __init__(self, hub: "Hub", page_id: str, kind: str):
        self.hub = hub
        self.id = page_id
        self.kind = kind
        self.reports: list[dict] = []
        self.loaded: dict | None = None
        self.serial = 0  # order of loading among all pages

    # Facts the page reported when it loaded.
    @property
    def location(self) -> str:
        return self.loaded["location"] if self.loaded else ""

    @property
    def origin(self) -> str:
        return self.loaded["origin"] if self.loaded else ""

    def __repr__(self) -> str:
        return "Page(%s %s %s)" % (self.kind, self.id[:8], self.location)

    # Commands. Each returns the command id; the `call`-like helpers wait.
    def send(self, op: str, **fields) -> int:
        return self.hub.queue(op, fields, page_id=self.id)

    def result(self, command_id: int, timeout: float = 10.0) -> CallResult:
        return self.hub.wait_result(command_id, timeout)

    def call(self, operation: str, args=None, timeout: float = 10.0) -> CallResult:
        """window.velna.invoke(operation, args): ok with its value, or its error text."""
        return self.result(self.send("invoke", operation=operation, args={} if args is None else args),
                           timeout)

    def emit(self, event: str, payload=None, timeout: float = 10.0) -> CallResult:
        return self.result(self.send("emit", event=event, payload=payload), timeout)

    def emit_nowait(self, event: str, payload=None) -> int:
        return self.send("emit", event=event, payload=payload)

    def emit_to(self, label: str, event: str, payload=None, timeout: float = 10.0) -> CallResult:
        return self.result(self.send("emitTo", target=label, event=event, payload=payload), timeout)

    def listen(self, event: str, timeout: float = 10.0) -> CallResult:
        """Registers a listener whose deliveries the page reports."""
        return self.result(self.send("listen", event=event), timeout)

    def call_with_channel(self, operation: str, args=None, timeout: float = 10.0) -> tuple[int, CallResult]:
        """invoke(operation, args + {channel}): the command id (whose
        deliveries are reported as events of that listener) and the result,
        {channel, value} when it succeeded."""
        command = self.send("channelInvoke", operation=operation, args={} if args is None else args)
        return command, self.result(command, timeout)

    def channel_events(self, command: int) -> list[dict]:
        with self.hub.cond:
            return [r for r in self.reports if r.get("type") == "event" and r.get("listener") == command]

    def navigate(self, url: str, timeout: float = 10.0) -> CallResult:
        return self.result(self.send("navigate", url=url), timeout)

    def add_iframe(self, url: str, timeout: float = 15.0, fill: bool = False) -> CallResult:
        """An iframe on `url`; with `fill`, over the whole page."""
        return self.result(self.send("iframe", url=url, fill=fill), timeout)

    def learn_bridge(self, event: str, payload=None, timeout: float = 10.0) -> CallResult:
        """What the page interface sends when it emits, captured and held
        back, so that another page can try to send the same."""
        return self.result(self.send("learnBridge", event=event, payload=payload), timeout)

    def notify(self, title: str, body: str = "", request: bool = False, wait_ms: int = 2000) -> dict:
        """new Notification(title, {body}) in the page, after
        Notification.requestPermission() when `request`: the permission the
        page saw, the request's outcome and the notification's events."""
        res = self.result(self.send("notify", title=title, body=body, request=request, wait=wait_ms),
                          timeout=wait_ms / 1000 + 15)
        assert res.ok, res.error
        return res.value

    def notify_on_click(self, click, title: str, request: bool = True, wait_ms: int = 2000) -> dict:
        """notify() started by a real click: the page covers itself with a
        button, then `click()` is called until the result comes."""
        command = self.send("notify", title=title, request=request, wait=wait_ms, onClick=True)
        self.hub.wait_for(lambda: [r for r in self.reports
                                   if r.get("type") == "armed" and r.get("cmd") == command], 10)
        for _ in range(5):
            click()
            try:
                res = self.result(command, timeout=wait_ms / 1000 + 8)
            except AssertionError:
                continue
            assert res.ok, res.error
            return res.value
        raise AssertionError("the page never saw the click")

    def probe(self, events: list[dict], forged: list[dict], timeout: float = 30.0) -> dict:
        """Tries every way of reaching the host from this document."""
        res = self.result(self.send("probe", events=events, forged=forged), timeout)
        assert res.ok, res.error
        return res.value

    def state(self, timeout: float = 10.0) -> dict:
        res = self.result(self.send("state"), timeout)
        assert res.ok, res.error
        return res.value

    # Reports.
    def events(self, name: str | None = None) -> list[dict]:
        with self.hub.cond:
            return [r for r in self.reports
                    if r.get("type") == "event" and (name is None or r.get("event") == name)]

    def wait_event(self, name: str, timeout: float = 10.0) -> dict:
        found = self.hub.wait_for(lambda: self.events(name), timeout)
        if not found:
            raise AssertionError("%r received no %r within %.0f s" % (self, name, timeout))
        return found[0]

    def wait_velna(self, timeout: float = 10.0) -> bool:
        reports = self.hub.wait_for(
            lambda: [r for r in self.reports if r.get("type") == "velna"], timeout)
        return bool(reports) and bool(reports[0].get("present"))


class Hub:
    """What the pages reported, and the commands waiting for them."""

    def __init__(self) -> None:
        self.cond = threading.Condition()
        self._ids = itertools.count(1)
        self.reset()

    def reset(self) -> None:
        with self.cond:
            self.requests: list[str] = []
            # (path, the client's port) of every request, in order.
            self.peers: list[tuple[str, int]] = []
            self.pages: dict[str, Page] = {}
            self._serial = 0
            self._by_page: dict[str, deque] = {}
            self._by_kind: dict[str, deque] = {}
            self._results: dict[int, dict] = {}
            self.cond.notify_all()

    def _page(self, page_id: str, kind: str) -> Page:
        page = self.pages.get(page_id)
        if page is None:
            page = self.pages[page_id] = Page(self, page_id, kind)
        return page

    # Server side.
    def report(self, page_id: str, kind: str, report: dict) -> None:
        with self.cond:
            page = self._page(page_id, kind)
            report["received"] = time.monotonic()
            page.reports.append(report)
            if report.get("type") == "loaded" and page.loaded is None:
                self._serial += 1
                page.serial = self._serial
                page.loaded = report
            if report.get("type") == "result":
                self._results[int(report.get("cmd", 0))] = report
            self.cond.notify_all()

    def next_command(self, page_id: str, kind: str, client_gone, hold: float = POLL_HOLD_SECONDS):
        """The next command for this page, or None after `hold` seconds. A
        page that went away (navigated, window closed) takes no command."""
        deadline = time.monotonic() + hold
        with self.cond:
            self._page(page_id, kind)
            while True:
                if client_gone():
                    return "gone"
                for queue in (self._by_page.get(page_id), self._by_kind.get(kind)):
                    if queue:
                        return queue.popleft()
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(min(left, 0.1))

    # Test side.
    def queue(self, op: str, fields: dict, page_id: str | None = None, kind: str | None = None) -> int:
        command = dict(fields, op=op, id=next(self._ids))
        with self.cond:
            if page_id is not None:
                self._by_page.setdefault(page_id, deque()).append(command)
            else:
                self._by_kind.setdefault(kind, deque()).append(command)
            self.cond.notify_all()
        return command["id"]

    def wait_for(self, predicate, timeout: float):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    return value
                self.cond.wait(min(left, 0.2))

    def wait_result(self, command_id: int, timeout: float) -> CallResult:
        report = self.wait_for(lambda: self._results.get(command_id), timeout)
        if not report:
            raise AssertionError("command %d got no answer within %.0f s" % (command_id, timeout))
        return CallResult(report)

    def loaded_pages(self, kind: str | None = None) -> list[Page]:
        with self.cond:
            pages = [p for p in self.pages.values()
                     if p.loaded is not None and (kind is None or p.kind == kind)]
        return sorted(pages, key=lambda p: p.serial)

    def wait_page(self, kind: str, timeout: float = 30.0, after: Page | None = None) -> Page:
        """The first page of this kind that loaded (after `after`, if given)."""
        floor = after.serial if after is not None else 0
        pages = self.wait_for(
            lambda: [p for p in self.loaded_pages(kind) if p.serial > floor], timeout)
        if not pages:
            raise AssertionError("no %r page loaded within %.0f s (pages: %r)"
                                 % (kind, timeout, self.loaded_pages()))
        return pages[0]


# ---------------------------------------------------------------------------
# Routes


KIND_BY_PATH = {
    demo.MAIN_PAGE_PATH: "main",
    demo.NOTIF_PAGE_PATH: "notif",
}
AGENT_JS = HERE / "pages" / "agent.js"
AGENT_HTML = HERE / "pages" / "agent.html"


def page_kind(path: str) -> str | None:
    if path in KIND_BY_PATH:
        return KIND_BY_PATH[path]
    if path.startswith(demo.TASK_PAGE_PREFIX) and demo.TASK_ID.match(path[len(demo.TASK_PAGE_PREFIX):]):
        return "task"
    if path.startswith(demo.ORDER_PAGE_PREFIX) and demo.ORDER_REF.match(path[len(demo.ORDER_PAGE_PREFIX):]):
        return "order"
    if path.startswith("/__test/page/"):
        name = path[len("/__test/page/"):]
        if name.isidentifier():
            return name
    return None


class AgentSite(demo.Site):
    """The agent's pages in place of the demo's; with `demo_pages` set, the
    demo's own pages and chat, as scripts/demo serves them."""

    def __init__(self, hub: Hub) -> None:
        super().__init__()
        self.hub = hub
        self.demo_pages = False

    def route(self, req):
        if req.path not in ("/__test/next", "/__test/report"):
            with self.hub.cond:
                self.hub.requests.append("%.3f %s %s" % (time.monotonic(), req.method, req.path))
        with self.hub.cond:
            self.hub.peers.append((req.path, req.peer_port))
        if self.demo_pages:
            return super().route(req)
        kind = page_kind(req.path)
        if kind is not None and req.method in ("GET", "HEAD"):
            # "?delay=MS": the page is answered late, as from a slow server.
            delay = req.arg("delay")
            if delay.isdigit():
                time.sleep(int(delay) / 1000)
            # "?cacheable=1": a page the browser may keep, as many sites serve.
            if req.arg("cacheable") == "1":
                text = AGENT_HTML.read_text(encoding="utf-8")
                return Response(200, demo.fill(text, {"KIND": kind}).encode("utf-8"),
                                "text/html; charset=utf-8", {"Cache-Control": "private, max-age=0"})
            text = AGENT_HTML.read_text(encoding="utf-8")
            return Response.html(demo.fill(text, {"KIND": kind}))
        # "/__test/download/NAME": a file the browser saves rather than shows.
        if req.path.startswith("/__test/download/"):
            name = req.path[len("/__test/download/"):]
            if name.replace(".", "").replace("-", "").isalnum():
                return Response(200, ("contenu de %s\n" % name).encode(), "text/plain; charset=utf-8",
                                {"Content-Disposition": 'attachment; filename="%s"' % name})
        if req.path == "/__test/agent.js":
            return Response(200, AGENT_JS.read_bytes(), "text/javascript; charset=utf-8")
        if req.path == "/__test/next":
            command = self.hub.next_command(req.arg("page"), req.arg("kind"), req.client_gone)
            if command == "gone":
                return None
            return Response.json(command) if command else Response.empty(204)
        if req.path == "/__test/report" and req.method == "POST":
            try:
                report = json.loads(req.body.decode("utf-8"))
            except ValueError:
                return Response.empty(400)
            self.hub.report(str(report.get("page", "")), str(report.get("kind", "")), report)
            return Response.empty(204)
        return super().route(req)


class ChatServers:
    """The chat server on `port` and a second origin on `port + 1`."""

    def __init__(self, port: int, cert: str, key: str) -> None:
        self.hub = Hub()
        self.site = AgentSite(self.hub)
        self.port = port
        self.servers = []
        try:
            for p in (port, port + 1):
                self.servers.append(demo.make_server(self.site, p, cert, key))
        except OSError:
            for server in self.servers:
                server.server_close()
            raise
        for server in self.servers:
            demo.serve_in_thread(server)

    @property
    def origin(self) -> str:
        return "https://127.0.0.1:%d" % self.port

    @property
    def other_origin(self) -> str:
        return "https://127.0.0.1:%d" % (self.port + 1)

    def close(self) -> None:
        for server in self.servers:
            server.shutdown()
            server.server_close()
