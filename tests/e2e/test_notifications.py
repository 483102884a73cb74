"""The pages' own notifications: shown on the desktop's notification server
for the server's pages in the main window and the popup, and for nobody
else (a task window on the same server, a frame or a page of another
origin)."""

from __future__ import annotations

import time

import pytest

from conftest import MAIN_TITLE
from notification_daemon import NotificationDaemon
from test_windows import click_at

# Time given to a refused notification to reach the server anyway.
SETTLE_SECONDS = 2.0


@pytest.fixture
def daemon(desktop):
    server = NotificationDaemon(desktop.bus.address)
    yield server
    server.close()


def start(desktop, hub):
    client = desktop.start()
    main = hub.wait_page("main")
    notif = hub.wait_page("notif")
    assert main.wait_velna()
    return client, main, notif


@pytest.mark.parametrize("kind", ["main", "notif"])
def test_server_page_notification_reaches_the_desktop(desktop, hub, daemon, kind):
    _, main, notif = start(desktop, hub)
    page = {"main": main, "notif": notif}[kind]
    outcome = page.notify("Nouveau message (%s)" % kind, "Bonjour de la page")
    assert outcome["permission"] == "granted", outcome
    assert "error" not in outcome, outcome
    shown = daemon.wait_shown("Nouveau message (%s)" % kind)
    assert shown.body == "Bonjour de la page"
    assert "error" not in outcome["events"], outcome


def click_middle(x11, win):
    x, y = win.x + win.width // 2, win.y + win.height // 2
    return lambda: click_at(x11, x, y)


def test_request_on_a_click_is_granted_without_a_prompt(desktop, hub, daemon, x11):
    client, main, _ = start(desktop, hub)
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    outcome = main.notify_on_click(click_middle(x11, win), "Après demande")
    assert outcome["requested"] == {"state": "resolved", "value": "granted"}, outcome
    daemon.wait_shown("Après demande")


def test_request_without_a_click_is_not_granted(desktop, hub, daemon):
    # WebKit's own rule; the permission the page already holds still works.
    _, main, _ = start(desktop, hub)
    outcome = main.notify("Sans clic", request=True)
    assert outcome["requested"] == {"state": "resolved", "value": "denied"}, outcome
    assert outcome["permission"] == "granted"
    daemon.wait_shown("Sans clic")


def test_task_window_on_the_same_server_shows_nothing(desktop, hub, daemon):
    _, main, _ = start(desktop, hub)
    assert main.emit("velna://open-task", {"taskId": 42}).ok
    task = hub.wait_page("task")
    outcome = task.notify("Depuis une tâche")
    assert "show" not in outcome.get("events", []), outcome
    time.sleep(SETTLE_SECONDS)
    assert "Depuis une tâche" not in daemon.summaries()
    # The main page still can.
    main.notify("Toujours possible")
    daemon.wait_shown("Toujours possible")


def test_frame_of_another_origin_is_refused_even_on_a_click(desktop, hub, servers, daemon, x11):
    client, main, _ = start(desktop, hub)
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    res = main.add_iframe(servers.other_origin + "/__test/page/frame", fill=True)
    assert res.ok and res.value == "loaded", res
    frame = hub.wait_page("frame")
    assert frame.origin == servers.other_origin
    outcome = frame.notify_on_click(click_middle(x11, win), "Depuis un cadre")
    assert outcome["permission"] != "granted", outcome
    assert outcome["requested"] == {"state": "resolved", "value": "denied"}, outcome
    assert "show" not in outcome.get("events", []), outcome
    time.sleep(SETTLE_SECONDS)
    assert "Depuis un cadre" not in daemon.summaries()


def test_page_of_another_origin_in_the_main_window_is_refused(desktop, hub, servers, daemon, x11):
    client, main, _ = start(desktop, hub)
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    assert main.navigate(servers.other_origin + "/__test/page/foreign").ok
    foreign = hub.wait_page("foreign")
    outcome = foreign.notify_on_click(click_middle(x11, win), "Depuis une autre origine")
    assert outcome["permission"] != "granted", outcome
    assert outcome["requested"] == {"state": "resolved", "value": "denied"}, outcome
    time.sleep(SETTLE_SECONDS)
    assert "Depuis une autre origine" not in daemon.summaries()
