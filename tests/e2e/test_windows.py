"""The notification popup, the task and order windows with the links of their
pages, and the shake of the main window, as a user sees them on the X server
(1920 x 1080, scale 1)."""

from __future__ import annotations

import html
import json
import stat
import threading
import time
from pathlib import Path

import pytest
from Xlib import X
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

from chat_server import Response
from conftest import MAIN_TITLE

NOTIF_TITLE = "VELNA Notifications"
TASK_TITLE = "VELNA \u2014 T\u00e2che T42"

# How long something that should not happen is given to happen.
SETTLE_SECONDS = 1.5

# Schemes the fake handler is registered for: the four the client may hand
# on, and others it must never hand on, so that a wrong hand-over shows up.
HANDLED_SCHEMES = ("http", "https", "mailto", "tel", "ws", "wss", "ftp")
HANDLED_TYPES = ("text/plain", "application/octet-stream")


# ---------------------------------------------------------------------------
# Helpers


def start_client(desktop, hub, x11):
    """The client with its main page loaded and its main window focused."""
    client = desktop.start()
    main = hub.wait_page("main")
    assert main.wait_velna(), "window.velna never appeared in the main page"
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    assert wait_until(lambda: x11.active_window() == win.id), "the main window never had focus"
    return client, main, win


def wait_until(predicate, timeout: float = 10.0, step: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


def emit(page, event: str, payload=None) -> None:
    res = page.emit(event, payload)
    assert res.ok, "%s refused: %s" % (event, res.error)


def popup_window(x11, client, viewable=True, timeout: float = 10.0):
    return x11.wait_window(pid=client.pid, title=NOTIF_TITLE, viewable=viewable, timeout=timeout)


def wait_geometry(x11, client, title: str, geometry: tuple[int, int, int, int], timeout: float = 10.0):
    """The viewable window with this title once it has this (x, y, width,
    height); fails with the last geometry seen."""
    seen = []

    def check():
        wins = [w for w in x11.windows(pid=client.pid, title=title) if w.viewable]
        if wins:
            seen.append((wins[0].x, wins[0].y, wins[0].width, wins[0].height))
            if seen[-1] == geometry:
                return wins[0]
        return None

    win = wait_until(check, timeout)
    assert win, "%r never reached %r; last seen %r" % (title, geometry, seen[-1:] or "nothing")
    return win


def x_window(x11, win_id: int):
    return x11.display.create_resource_object("window", win_id)


def move_through_wm(x11, win_id: int, x: int, y: int) -> None:
    """Moves a window as a pager or the user would: a request to the window
    manager, not through the client."""
    ev = xevent.ClientMessage(
        window=x_window(x11, win_id), client_type=x11.atom("_NET_MOVERESIZE_WINDOW"),
        # gravity from the hints, x and y given, source: a pager.
        data=(32, [(1 << 8) | (1 << 9) | (2 << 12), x, y, 0, 0]))
    x11.root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    x11.display.flush()


def minimize_through_wm(x11, win_id: int) -> None:
    ev = xevent.ClientMessage(window=x_window(x11, win_id), client_type=x11.atom("WM_CHANGE_STATE"),
                              data=(32, [3, 0, 0, 0, 0]))  # IconicState
    x11.root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    x11.display.flush()


def min_size_hint(x11, win_id: int) -> tuple[int, int] | None:
    hints = x_window(x11, win_id).get_wm_normal_hints()
    if hints is None or not hints.flags & 16:  # PMinSize
        return None
    return hints.min_width, hints.min_height


def accepts_input(x11, win_id: int) -> bool:
    hints = x_window(x11, win_id).get_wm_hints()
    if hints is None or not hints.flags & 1:  # InputHint
        return True
    return bool(hints.input)


def client_windows(x11, client) -> list:
    return x11.windows(pid=client.pid)


class HeldPages:
    """Holds the server's answer for some paths until released, so that a
    test can look at a window before its page has loaded."""

    def __init__(self, site, prefixes: tuple[str, ...]) -> None:
        self._route = site.route
        self._prefixes = prefixes
        self._released = threading.Event()

    def route(self, req):
        if any(req.path.startswith(p) for p in self._prefixes):
            self._released.wait(30)
        return self._route(req)

    def release(self) -> None:
        self._released.set()


@pytest.fixture
def held_task_pages(servers, monkeypatch):
    held = HeldPages(servers.site, ("/taches/fenetre/",))
    monkeypatch.setattr(servers.site, "route", held.route)
    yield held
    held.release()


@pytest.fixture
def url_handler(desktop) -> Path:
    """A fake default program for web, mail and telephone addresses (and for
    the schemes and files the client must not hand on), registered in the
    session's own XDG folders. Returns the file in which it writes each
    address it is started with, one a line."""
    base = desktop.workdir / "url-handler"
    base.mkdir()
    log = base / "opened.log"
    script = base / "record-url"
    script.write_text('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % log)
    script.chmod(script.stat().st_mode | stat.S_IXUSR)

    apps = Path(desktop.env["XDG_DATA_HOME"]) / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    types = ["x-scheme-handler/%s" % s for s in HANDLED_SCHEMES] + list(HANDLED_TYPES)
    (apps / "velna-e2e-handler.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=VELNA e2e handler\nNoDisplay=true\n"
        "Exec=%s %%u\nMimeType=%s;\n" % (script, ";".join(types)))
    config = Path(desktop.env["XDG_CONFIG_HOME"])
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join("%s=velna-e2e-handler.desktop\n" % t for t in types))
    return log


def opened(log: Path) -> list[str]:
    try:
        return log.read_text().splitlines()
    except FileNotFoundError:
        return []


def open_task_window(main, hub, x11, client):
    emit(main, "velna://open-task", {"taskId": 42})
    task = hub.wait_page("task")
    win = x11.wait_window(pid=client.pid, title="e2e task")
    return task, win


# ---------------------------------------------------------------------------
# Popup


def test_popup_exists_hidden_from_the_start(desktop, hub, x11):
    client, _, _ = start_client(desktop, hub, x11)
    notif = hub.wait_page("notif")
    assert notif.location == desktop.servers.origin + "/vuexy/app-chat/notif"
    popup_window(x11, client, viewable=False)
    time.sleep(SETTLE_SECONDS)
    assert not popup_window(x11, client, viewable=None).viewable


def test_notify_shows_popup_in_the_corner_and_focus_stays(desktop, hub, x11):
    client, main, main_win = start_client(desktop, hub, x11)
    emit(main, "velna://notify", {"title": "Nouveau message"})
    popup = wait_geometry(x11, client, NOTIF_TITLE, (1524, 908, 380, 120))
    assert popup.undecorated, popup
    assert "_NET_WM_STATE_ABOVE" in popup.net_wm_state, popup.net_wm_state
    assert "_NET_WM_STATE_SKIP_TASKBAR" in popup.net_wm_state, popup.net_wm_state
    time.sleep(SETTLE_SECONDS)
    assert x11.active_window() == main_win.id, "showing the popup took the focus"


def test_a_click_focuses_the_popup_and_showing_it_again_does_not(desktop, hub, x11):
    # A notification page may hold a field (a quick reply): the user's click
    # must be able to give the popup the keyboard, as any window. The
    # program itself never does, whatever happened before.
    client, main, main_win = start_client(desktop, hub, x11)
    emit(main, "velna://notify")
    popup = wait_geometry(x11, client, NOTIF_TITLE, (1524, 908, 380, 120))
    assert accepts_input(x11, popup.id), "the popup refuses the keyboard"
    click_at(x11, popup.x + popup.width // 2, popup.y + popup.height // 2)
    assert wait_until(lambda: x11.active_window() == popup.id), "a click did not focus the popup"

    click_at(x11, main_win.x + main_win.width // 2, main_win.y + main_win.height // 2)
    assert wait_until(lambda: x11.active_window() == main_win.id)
    emit(main, "velna://notif-empty")
    popup_window(x11, client, viewable=False)
    emit(main, "velna://notify")
    wait_geometry(x11, client, NOTIF_TITLE, (1524, 908, 380, 120))
    emit(main, "velna://notif-resize", {"width": 400, "height": 300})
    wait_geometry(x11, client, NOTIF_TITLE, (1504, 728, 400, 300))
    time.sleep(SETTLE_SECONDS)
    assert x11.active_window() == main_win.id, "showing the popup again took the focus"


def test_resize_anchors_by_new_size_and_empty_hides(desktop, hub, x11):
    client, main, main_win = start_client(desktop, hub, x11)
    # Shown first, so that the resize is one of a window on screen.
    emit(main, "velna://notify")
    wait_geometry(x11, client, NOTIF_TITLE, (1524, 908, 380, 120))

    emit(main, "velna://notif-resize", {"width": 400, "height": 300})
    wait_geometry(x11, client, NOTIF_TITLE, (1504, 728, 400, 300))

    emit(main, "velna://notif-empty")
    popup_window(x11, client, viewable=False)

    # The size is kept while hidden; notify shows it in the same place.
    emit(main, "velna://notify")
    wait_geometry(x11, client, NOTIF_TITLE, (1504, 728, 400, 300))
    assert x11.active_window() == main_win.id


def test_resize_of_hidden_popup_shows_it(desktop, hub, x11):
    client, main, main_win = start_client(desktop, hub, x11)
    emit(main, "velna://notif-resize", {"width": 300.5, "height": 0})
    # A height below 1 becomes 1; the width's fraction is dropped by the
    # toolkit.
    wait_geometry(x11, client, NOTIF_TITLE, (1920 - 16 - 300, 1080 - 52 - 1, 300, 1))
    time.sleep(SETTLE_SECONDS)
    assert x11.active_window() == main_win.id


def test_notify_brings_a_moved_popup_back_to_the_corner(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    emit(main, "velna://notify")
    popup = wait_geometry(x11, client, NOTIF_TITLE, (1524, 908, 380, 120))
    move_through_wm(x11, popup.id, 200, 150)
    wait_geometry(x11, client, NOTIF_TITLE, (200, 150, 380, 120))
    emit(main, "velna://notify")
    wait_geometry(x11, client, NOTIF_TITLE, (1524, 908, 380, 120))


def test_resize_with_sizes_that_are_not_numbers_uses_the_defaults(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    emit(main, "velna://notif-resize", {"width": "400", "height": None})
    wait_geometry(x11, client, NOTIF_TITLE, (1524, 908, 380, 120))


# ---------------------------------------------------------------------------
# Detail windows


def test_task_window_opens_with_its_title_and_sizes_then_takes_the_page_title(
        desktop, hub, x11, held_task_pages):
    client, main, _ = start_client(desktop, hub, x11)
    emit(main, "velna://open-task", {"taskId": 42})

    # Before its page has loaded, the window carries the initial title.
    win = x11.wait_window(pid=client.pid, title=TASK_TITLE)
    assert (win.width, win.height) == (1180, 860)
    assert win.undecorated, win
    assert "_NET_WM_STATE_SKIP_TASKBAR" not in win.net_wm_state
    assert min_size_hint(x11, win.id) == (640, 480)
    assert wait_until(lambda: x11.active_window() == win.id), "the new window was not given focus"

    held_task_pages.release()
    task = hub.wait_page("task")
    assert task.location == desktop.servers.origin + "/taches/fenetre/42"
    # The page's own document title replaces the initial one, as it is.
    assert wait_until(lambda: x11.windows(pid=client.pid, title="e2e task")), \
        [w.title for w in client_windows(x11, client)]
    res = task.result(task.send("setTitle", title="Fiche 42 \u2014 d\u00e9tail"))
    assert res.ok, res.error
    assert wait_until(lambda: x11.windows(pid=client.pid, title="Fiche 42 \u2014 d\u00e9tail"))


def test_second_request_restores_and_focuses_without_reload(desktop, hub, x11):
    client, main, main_win = start_client(desktop, hub, x11)
    task, win = open_task_window(main, hub, x11, client)

    minimize_through_wm(x11, win.id)
    x11.wait_window(pid=client.pid, title="e2e task", viewable=False)
    assert wait_until(lambda: x11.active_window() != win.id)

    emit(main, "velna://open-task", {"taskId": 42})
    x11.wait_window(pid=client.pid, title="e2e task", viewable=True)
    assert wait_until(lambda: x11.active_window() == win.id), "the raised window has no focus"
    time.sleep(SETTLE_SECONDS)
    assert hub.loaded_pages("task") == [task], "the task page was loaded again"
    assert len(x11.windows(pid=client.pid, title="e2e task")) == 1
    # The same document still answers.
    assert task.state()["location"] == desktop.servers.origin + "/taches/fenetre/42"


def test_closed_task_window_is_built_afresh(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    task, win = open_task_window(main, hub, x11, client)
    x11.close_window(win)
    assert wait_until(lambda: not x11.windows(pid=client.pid, title="e2e task"))
    emit(main, "velna://open-task", {"taskId": 42})
    again = hub.wait_page("task", after=task)
    assert again.location == task.location
    x11.wait_window(pid=client.pid, title="e2e task")


def test_order_reference_opens_its_window(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    emit(main, "velna://open-order", {"reference": "\u00a0c12345 "})
    order = hub.wait_page("order")
    assert order.location == desktop.servers.origin + "/recherche/fenetre/C12345"
    win = x11.wait_window(pid=client.pid, title="e2e order")
    assert (win.width, win.height) == (700, 800)
    assert min_size_hint(x11, win.id) == (420, 420)


def test_refused_identifiers_open_nothing(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    before = {w.id for w in client_windows(x11, client)}
    for payload in ({"taskId": 4294967296}, {"taskId": 0}, {"taskId": -1}, {"taskId": 42.5},
                    {"taskId": "42"}, {}):
        emit(main, "velna://open-task", payload)
    for payload in ({"reference": "C123"}, {"reference": "D12345"}, {"reference": 12345},
                    {"reference": "C\u0661\u0662\u0663\u0664"}):
        emit(main, "velna://open-order", payload)
    time.sleep(SETTLE_SECONDS * 2)
    assert {w.id for w in client_windows(x11, client)} == before
    assert hub.loaded_pages("task") == [] and hub.loaded_pages("order") == []


def test_order_reference_of_megabytes_leaves_the_program_running(desktop, hub, x11):
    # The reference has no length limit of its own; the window's title and
    # role carry it to the X server. A call is at most 1 MiB, so the longest
    # reference is just under that; one of 17 MB (more than the X server
    # takes in a request) is refused before it is read.
    client, main, _ = start_client(desktop, hub, x11)
    res = main.emit("velna://open-order", {"reference": "C" + "1" * 17_000_000})
    assert not res.ok and res.error == "call too large", res
    emit(main, "velna://open-order", {"reference": "C" + "1" * 1_000_000})
    win = x11.wait_window(pid=client.pid, title=lambda t: t.startswith("VELNA — Commande C111"))
    assert len(win.title.encode()) <= 4096
    time.sleep(SETTLE_SECONDS)
    assert client.alive()
    emit(main, "e2e:still-there", 1)


def test_two_quick_requests_end_with_one_window(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    main.emit_nowait("velna://open-task", {"taskId": 7})
    main.emit_nowait("velna://open-task", {"taskId": 7})
    hub.wait_page("task")
    time.sleep(SETTLE_SECONDS * 2)
    assert len(hub.loaded_pages("task")) == 1
    wins = [w for w in client_windows(x11, client) if w.title == "e2e task"]
    assert len(wins) == 1 and wins[0].viewable


def test_open_conversation_brings_back_the_hidden_main_window(desktop, hub, x11):
    client, main, main_win = start_client(desktop, hub, x11)
    x11.close_window(main_win)  # closes to the tray
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
    # The popup's page asks: the main page is hidden but still runs too.
    notif = hub.wait_page("notif")
    emit(notif, "velna://open-conversation", "anything")
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=True)
    assert wait_until(lambda: x11.active_window() == main_win.id)


# ---------------------------------------------------------------------------
# Links


def click_at(x11, x: int, y: int) -> None:
    """A real click of the first button, as the user's mouse gives it."""
    d = x11.display
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()
    time.sleep(0.1)
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()


def gesture_page(title: str, body: str) -> str:
    return ('<!doctype html><html><head><meta charset="utf-8"><title>%s</title><style>'
            'html,body{margin:0;height:100%%} #target{position:fixed;inset:0;display:block;'
            'font:40px sans-serif;background:#eef;border:0}</style></head><body>%s</body></html>'
            % (html.escape(title), body))


def link_page(title: str, href: str) -> str:
    """A page that is one link opening in a new tab: a click anywhere on it
    follows the link."""
    return gesture_page(title, '<a id="target" target="_blank" href="%s">lien</a>' % html.escape(href))


def script_page(title: str, href: str) -> str:
    """A page that is one button opening a window from script."""
    return gesture_page(title, '<button id="target" onclick="%s">ouvrir</button>'
                        % html.escape("window.open(%s, '_blank')" % json.dumps(href)))


@pytest.fixture
def served_task_pages(servers, monkeypatch):
    """Pages of the test's own served at task addresses: task id -> HTML."""
    pages: dict[int, str] = {}
    route = servers.site.route

    def serve(req):
        prefix = "/taches/fenetre/"
        if req.path.startswith(prefix) and req.path[len(prefix):].isdigit():
            page = pages.get(int(req.path[len(prefix):]))
            if page is not None:
                return Response.html(page)
        return route(req)

    monkeypatch.setattr(servers.site, "route", serve)
    return pages


def click_in_task_window(main, x11, client, task_id: int, title: str) -> None:
    """Opens the task window, waits for its page, and clicks in its middle."""
    emit(main, "velna://open-task", {"taskId": task_id})
    win = x11.wait_window(pid=client.pid, title=title)
    assert wait_until(lambda: x11.active_window() == win.id), "the task window has no focus"
    click_at(x11, win.x + win.width // 2, win.y + win.height // 2)


LINK_CASES = [
    # (page, address on the page, what the default handler receives or None)
    (link_page, "https://example.com/fiche", "https://example.com/fiche"),
    (link_page, "HTTPS://EXAMPLE.COM/MAJUSCULES", "https://example.com/MAJUSCULES"),
    (link_page, "http://example.com/", "http://example.com/"),
    (link_page, "mailto:support@example.com?subject=Fiche", "mailto:support@example.com?subject=Fiche"),
    (link_page, "tel:+33123456789", "tel:+33123456789"),
    (script_page, "https://example.com/nouvelle-fenetre", "https://example.com/nouvelle-fenetre"),
    (link_page, "ws://127.0.0.1:9/flux", None),
    (link_page, "wss://127.0.0.1:9/flux", None),
    (link_page, "ftp://ftp.example.com/pub/", None),
    (link_page, "file:///etc/hostname", None),
    (script_page, "ftp://ftp.example.com/script", None),
]


def test_new_window_requests_of_detail_pages_go_to_default_handler_or_nowhere(
        desktop, hub, x11, url_handler, served_task_pages):
    for n, (make, href, _) in enumerate(LINK_CASES):
        served_task_pages[9000 + n] = make("e2e lien %d" % n, href)
    client, main, _ = start_client(desktop, hub, x11)
    before = {w.id for w in client_windows(x11, client)}

    expected = []
    for n, (_, href, handed_on) in enumerate(LINK_CASES):
        title = "e2e lien %d" % n
        click_in_task_window(main, x11, client, 9000 + n, title)
        if handed_on is not None:
            expected.append(handed_on)
            assert wait_until(lambda: len(opened(url_handler)) == len(expected)), \
                "%s: the default handler was not started (%r)" % (href, opened(url_handler))
        else:
            time.sleep(SETTLE_SECONDS)
        assert opened(url_handler) == expected, href
        # No window was created, and the page is still there.
        assert len(x11.windows(pid=client.pid, title=title)) == 1
        assert [w.title for w in client_windows(x11, client)
                if w.title.startswith("e2e lien")] == ["e2e lien %d" % i for i in range(n + 1)]
    new_titles = sorted(w.title for w in client_windows(x11, client) if w.id not in before)
    assert new_titles == sorted("e2e lien %d" % i for i in range(len(LINK_CASES)))


def test_new_windows_asked_for_without_a_user_action_open_nothing(desktop, hub, x11, url_handler):
    # The engine's pop-up blocker stays on: a page cannot send the user's
    # browser to addresses of its choosing without a click or a key press.
    client, main, _ = start_client(desktop, hub, x11)
    task, _ = open_task_window(main, hub, x11, client)
    before = {w.id for w in client_windows(x11, client)}
    assert task.result(task.send("click", element="link-https")).ok
    res = task.result(task.send("windowOpen", url="https://example.com/from-script"))
    assert res.ok and res.value == "null", res
    time.sleep(SETTLE_SECONDS)
    assert opened(url_handler) == []
    assert {w.id for w in client_windows(x11, client)} == before
    assert task.state()["location"] == desktop.servers.origin + "/taches/fenetre/42"


# ---------------------------------------------------------------------------
# The opener for the main window and the popup


@pytest.mark.parametrize("element, handed_on", [
    ("link-https", "https://example.com/e2e"),
    ("link-mailto", "mailto:e2e@example.com"),
    ("link-tel", "tel:+33100000000"),
    ("link-ws", None),
    ("link-ftp", None),
    ("link-file", None),
])
def test_main_page_links_to_new_tabs_go_to_default_handler(desktop, hub, x11, url_handler, element,
                                                           handed_on):
    client, main, _ = start_client(desktop, hub, x11)
    before = {w.id for w in client_windows(x11, client)}
    res = main.result(main.send("click", element=element))
    assert res.ok, res.error
    if handed_on:
        assert wait_until(lambda: opened(url_handler)), "the default handler was not started"
        assert opened(url_handler) == [handed_on]
    else:
        time.sleep(SETTLE_SECONDS)
        assert opened(url_handler) == []
    assert {w.id for w in client_windows(x11, client)} == before
    assert main.state()["location"] == desktop.main_url


def test_link_click_cancelled_by_the_pages_window_listener_is_left_to_the_page(desktop, hub, x11,
                                                                               url_handler):
    client, main, _ = start_client(desktop, hub, x11)
    res = main.result(main.send("click", element="link-https", cancelOnWindow=True))
    assert res.ok, res.error
    time.sleep(SETTLE_SECONDS)
    assert opened(url_handler) == [], "a click the page cancelled was opened"
    # The same click, not cancelled, is opened.
    res = main.result(main.send("click", element="link-mailto"))
    assert res.ok, res.error
    assert wait_until(lambda: opened(url_handler)), "the default handler was not started"
    assert opened(url_handler) == ["mailto:e2e@example.com"]
    assert main.state()["location"] == desktop.main_url


def test_opener_operation_is_limited_to_its_scope_and_windows(desktop, hub, x11, url_handler):
    client, main, _ = start_client(desktop, hub, x11)
    notif = hub.wait_page("notif")
    for page, url in ((main, "https://example.com/direct"), (notif, "mailto:popup@example.com"),
                      (main, "tel:+33111111111"), (main, "http://example.com/plain")):
        res = page.call("opener.openUrl", {"url": url})
        assert res.ok, "%s: %s" % (url, res.error)
    for url in ("file:///etc/hostname", "ftp://example.com/", "ws://127.0.0.1:9/", "javascript:alert(1)",
                "https:relative"):
        res = main.call("opener.openUrl", {"url": url})
        assert not res.ok and res.error.startswith("refused: opener.openUrl"), (url, res)
    res = main.call("opener.openUrl", {"url": "https://example.com/x", "with": "/bin/sh"})
    assert not res.ok and res.error.startswith("refused: opener.openUrl"), res

    task, _ = open_task_window(main, hub, x11, client)
    res = task.call("opener.openUrl", {"url": "https://example.com/from-task"})
    assert not res.ok and res.error.startswith("refused: opener.openUrl"), res

    time.sleep(SETTLE_SECONDS)
    assert sorted(opened(url_handler)) == sorted(["https://example.com/direct", "mailto:popup@example.com",
                                                  "tel:+33111111111", "http://example.com/plain"])


def test_opener_hands_on_a_parsed_address_without_credentials_or_attachments(desktop, hub, x11,
                                                                             url_handler):
    # The page's text is parsed and written again; what a handler could be
    # fooled by, or act on without the user, is refused or left out.
    client, main, _ = start_client(desktop, hub, x11)
    for url in ("https://user:secret@example.com/", "https://user@example.com/",
                "https://example.com@127.0.0.1/"):
        res = main.call("opener.openUrl", {"url": url})
        assert not res.ok and res.error.startswith("refused: opener.openUrl"), (url, res)
    for url in ("mailto:a@example.com?attach=/etc/passwd&subject=Bonjour",
                "HTTPS://Example.COM/a b", "tel:+33 1"):
        res = main.call("opener.openUrl", {"url": url})
        assert res.ok, "%s: %s" % (url, res.error)
    expected = ["mailto:a@example.com?subject=Bonjour", "https://example.com/a%20b", "tel:+33%201"]
    assert wait_until(lambda: len(opened(url_handler)) >= len(expected)), opened(url_handler)
    time.sleep(SETTLE_SECONDS)
    assert sorted(opened(url_handler)) == sorted(expected)


# ---------------------------------------------------------------------------
# Shake


def test_shake_moves_main_window_sideways_and_puts_it_back(desktop, hub, x11):
    client, main, main_win = start_client(desktop, hub, x11)
    # Away from the screen's edges, so that the window manager keeps every step.
    move_through_wm(x11, main_win.id, 300, 100)
    start = wait_until(lambda: (lambda w: (w.x, w.y) == (300, 100) and w)(x11.refresh(main_win)))
    assert start, "the main window could not be placed for the test"

    main.emit_nowait("velna://shake")
    # One round trip per sample, to catch steps 28 ms apart.
    client_win = x_window(x11, main_win.id)
    # Sampled until the window has left its place and come back (only the
    # last step puts it there), however long a loaded machine takes.
    seen = set()
    left = False
    deadline = time.monotonic() + 30
    while True:
        pos = client_win.translate_coords(x11.root, 0, 0)
        here = (-pos.x, -pos.y)
        seen.add(here)
        if here != (300, 100):
            left = True
        elif left:
            break
        assert time.monotonic() < deadline, "the window did not leave its place and come back: %r" % sorted(seen)
        time.sleep(0.002)
    allowed = {(300 + d, 100) for d in (14, -14, 11, -11, 8, -8, 5, -5, 0)}
    assert seen <= allowed, "positions outside the shake: %r" % sorted(seen - allowed)
    assert len(seen) > 2, "the window hardly moved: %r" % sorted(seen)
    end = x11.refresh(main_win)
    assert (end.x, end.y) == (300, 100)
    assert x11.active_window() == main_win.id


def test_shake_of_a_never_shown_main_window_changes_where_it_opens_in_nothing(desktop, hub, x11):
    # Started at logon: the window has no position yet; the window manager
    # gives it one when it is first shown, shake or no shake.
    def first_shown_position(shake: bool, after=None):
        client = desktop.start("--minimized")
        main = hub.wait_page("main", after=after)
        assert main.wait_velna(), "window.velna never appeared in the main page"
        x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
        if shake:
            emit(main, "velna://shake")
            time.sleep(SETTLE_SECONDS)
            x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
        emit(main, "velna://open-conversation")
        win = x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=True)
        time.sleep(SETTLE_SECONDS)
        win = x11.refresh(win)
        main.emit_nowait("velna://quit-app")
        assert client.wait_exit(20) == 0
        return main, (win.x, win.y)

    page, unshaken = first_shown_position(shake=False)
    _, shaken = first_shown_position(shake=True, after=page)
    assert shaken == unshaken
