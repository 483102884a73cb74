"""The page operations through the real client: one table per group, run in
the main window's and the popup's pages; every granted operation refused in
a task window and from another origin; bad arguments give the operation's
error and have no effect; notifications against a notification server on
the test's bus."""

from __future__ import annotations

import os
import re
import time
from pathlib import Path

import pytest

from conftest import MAIN_TITLE
from notification_daemon import NotificationDaemon

REPO = Path(__file__).resolve().parents[2]
SETTLE_SECONDS = 1.5

def granted_operations() -> tuple[list[str], list[str]]:
    """The main window's and the detail windows' operations, read from the
    grant tables the program is built with."""
    text = (REPO / "src" / "config" / "grants.cpp").read_text()
    main = text[text.index("MAIN_GRANT_OPERATIONS[]"):text.index("DETAIL_GRANT_OPERATIONS[]")]
    detail = text[text.index("DETAIL_GRANT_OPERATIONS[]"):text.index("void add_grant")]
    pick = lambda block: re.findall(r'^\s*"([a-zA-Z]+\.[a-zA-Z]+)",', block, re.M)
    return pick(main), pick(detail)


MAIN_OPS, DETAIL_OPS = granted_operations()


def start(desktop, hub):
    client = desktop.start()
    main = hub.wait_page("main")
    notif = hub.wait_page("notif")
    assert main.wait_velna() and notif.wait_velna()
    return client, main, notif


def run_table(page, table):
    for operation, args, check in table:
        res = page.call(operation, args)
        assert res.ok, "%s %r in %s: %s" % (operation, args, page.kind, res.error)
        assert check(res.value), "%s %r in %s answered %r" % (operation, args, page.kind, res.value)


def is_bool(v):
    return isinstance(v, bool)


def is_point(v):
    return isinstance(v, dict) and isinstance(v["x"], int) and isinstance(v["y"], int)


def is_monitor(v):
    return (v["size"] == {"width": 1920, "height": 1080} and v["position"] == {"x": 0, "y": 0}
            and v["scaleFactor"] == 1 and v["workArea"]["size"]["width"] <= 1920)


def test_there_are_116_main_and_9_detail_operations():
    assert len(MAIN_OPS) == 116 and len(set(MAIN_OPS)) == 116
    assert len(DETAIL_OPS) == 9


def test_type_declarations_name_exactly_the_operations_built():
    text = (REPO / "types" / "velna.d.ts").read_text()
    block = text[text.index("interface Operations {"):]
    declared = set(re.findall(r'^\s*"([a-zA-Z]+\.[a-zA-Z]+)": Op<', block, re.M))
    assert declared == set(MAIN_OPS) | set(DETAIL_OPS)


def test_app_path_window_and_webview_tables_answer_in_main_and_popup(desktop, hub):
    env = desktop.env
    home = desktop.home
    ident = desktop.settings.identifier
    tables = [
        ("app.getName", {}, lambda v: v == "VELNA Chat"),
        ("app.getIdentifier", {}, lambda v: v == ident),
        ("app.getBundleType", {}, lambda v: v == "bin"),
        ("app.getShellVersion", {}, lambda v: v["shell"] == "1.0.11" and re.fullmatch(r"2\.\d+\.\d+", v["webkitgtk"])),
        ("app.supportsMultipleWindows", {}, lambda v: v is True),
        ("path.resolveDirectory", {"directory": "home"}, lambda v: v == str(home)),
        ("path.resolveDirectory", {"directory": "config"}, lambda v: v == env["XDG_CONFIG_HOME"]),
        ("path.resolveDirectory", {"directory": "appData"}, lambda v: v == env["XDG_DATA_HOME"] + "/" + ident),
        ("path.resolveDirectory", {"directory": "appCache"}, lambda v: v == env["XDG_CACHE_HOME"] + "/" + ident),
        ("path.resolveDirectory", {"directory": "runtime"}, lambda v: v == env["XDG_RUNTIME_DIR"]),
        ("path.resolveDirectory", {"directory": "appLog"}, lambda v: v.endswith("/" + ident + "/logs")),
        ("path.join", {"paths": ["a", "", "b/../c", "d/"]}, lambda v: v == "a/c/d/"),
        ("path.resolve", {"paths": ["x", "/tmp/y", "../z"]}, lambda v: v == "/tmp/z"),
        ("path.resolve", {"paths": ["x"]}, lambda v: v == str(home) + "/x"),
        ("path.normalize", {"path": "/a//b/./../c/"}, lambda v: v == "/a/c/"),
        ("path.dirname", {"path": "/a/b/"}, lambda v: v == "/a"),
        ("path.basename", {"path": "/a/b.txt", "ext": ".txt"}, lambda v: v == "b"),
        ("path.extname", {"path": "/a/.profile"}, lambda v: v == ""),
        ("path.extname", {"path": "/a/été.tar.gz"}, lambda v: v == ".gz"),
        ("path.isAbsolute", {"path": "a/b"}, lambda v: v is False),
        ("window.title", {}, lambda v: isinstance(v, str)),
        ("window.theme", {}, lambda v: v == "light"),
        ("window.innerPosition", {}, is_point),
        ("window.outerPosition", {}, is_point),
        ("window.innerSize", {}, lambda v: v["width"] > 0),
        ("window.outerSize", {}, lambda v: v["width"] > 0),
        ("window.scaleFactor", {}, lambda v: v == 1),
        ("window.currentMonitor", {}, is_monitor),
        ("window.primaryMonitor", {}, is_monitor),
        ("window.availableMonitors", {}, lambda v: len(v) == 1 and is_monitor(v[0])),
        ("window.monitorFromPoint", {"x": 100, "y": 100}, is_monitor),
        ("window.monitorFromPoint", {"x": 5000, "y": 100}, lambda v: v is None),
        ("window.cursorPosition", {}, is_point),
        ("window.getAll", {}, lambda v: sorted(v) == ["main", "notif"]),
        ("webview.getAll", {}, lambda v: sorted(w["label"] for w in v) == ["main", "notif"]
         and all(w["url"].startswith("https://127.0.0.1:") for w in v)),
        ("webview.position", {}, lambda v: v == {"x": 0, "y": 0}),
        ("webview.size", {"label": "main"}, lambda v: v["width"] > 0 and v["height"] > 0),
    ] + [("window." + q, {}, is_bool) for q in (
        "isFocused", "isVisible", "isEnabled", "isDecorated", "isResizable", "isMinimizable",
        "isMaximizable", "isClosable", "isMinimized", "isMaximized", "isFullscreen", "isAlwaysOnTop")]
    _, main, notif = start(desktop, hub)
    for page in (main, notif):
        run_table(page, tables)
    # The popup is frameless, kept above the others and hidden until used.
    assert notif.call("window.isDecorated").value is False
    assert notif.call("window.isAlwaysOnTop").value is True
    assert notif.call("window.isVisible").value is False
    assert main.call("window.isVisible").value is True


def test_no_granted_operation_is_missing(desktop, hub):
    # Actions that would change the session are left out; they have tests
    # of their own.
    skip = {"window.close", "window.hide", "window.minimize", "window.maximize", "window.unmaximize",
            "window.toggleMaximize", "window.startDragging", "autostart.enable", "autostart.disable",
            "notification.show", "notification.batch"}
    _, main, _ = start(desktop, hub)
    for op in MAIN_OPS:
        if op in skip:
            continue
        res = main.call(op, {}, timeout=30)
        assert res.ok or not res.error.startswith(("not available", "unknown operation", "refused")), (op, res)


def test_every_granted_operation_is_refused_in_a_task_window_and_from_another_origin(desktop, hub, servers):
    _, main, _ = start(desktop, hub)
    assert main.emit("velna://open-task", {"taskId": 42}).ok
    task = hub.wait_page("task")
    assert task.wait_velna()
    for op in MAIN_OPS:
        if op in DETAIL_OPS:
            continue
        res = task.call(op, {})
        assert not res.ok and res.error == "refused: " + op, (op, res)
    assert main.navigate(servers.other_origin + "/__test/page/foreign").ok
    foreign = hub.wait_page("foreign")
    assert foreign.wait_velna()
    for op in MAIN_OPS:
        res = foreign.call(op, {})
        assert not res.ok and res.error == "refused: " + op, (op, res)


@pytest.mark.parametrize("operation, args, error", [
    ("path.join", {"paths": "a"}, "path.join: paths must be a list"),
    ("path.join", {}, "path.join: paths is required"),
    ("path.resolve", {"paths": ["a", 3]}, "path.resolve: paths[1] must be a string"),
    ("path.dirname", {"path": None}, "path.dirname: path is required"),
    ("path.resolveDirectory", {"directory": "root"}, 'path.resolveDirectory: directory must be one of'),
    ("window.monitorFromPoint", {"x": "1", "y": 2}, "window.monitorFromPoint: x must be a number"),
    ("webview.size", {"label": "nowhere"}, 'webview.size: no web view "nowhere"'),
    ("event.listen", {"event": "a b", "channel": "c1"}, "event.listen: event must be letters"),
    ("event.listen", {"event": "e2e:x", "channel": "bad key!"}, "event.listen: channel must be 1 to 64"),
    ("notification.show", {"title": 3}, "notification.show: title must be a string"),
    ("notification.show", {"title": "x", "actions": [{"id": "a"}]}, "notification.show: actions[0].title is required"),
    ("notification.show", {"title": "x", "channelId": "nope"}, "notification.show: channelId names no channel"),
    ("notification.show", {"title": "x", "icon": "/etc/passwd"}, "notification.show: icon must be an icon name"),
    ("notification.show", {"title": "x", "schedule": {"in": -1}}, "notification.show: schedule.in must be an integer"),
    ("notification.createChannel", {"id": "a", "name": "A", "importance": "urgent"},
     "notification.createChannel: importance must be one of"),
    ("notification.cancel", {"ids": [0]}, "notification.cancel: ids[0] must be an integer"),
    ("updater.download", {}, "updater.download: no update: call updater.check first"),
    ("updater.install", {}, "updater.install: no package: call updater.download first"),
])
def test_bad_arguments_name_the_operation_and_the_argument(desktop, hub, operation, args, error):
    server = NotificationDaemon(desktop.bus.address)
    try:
        _, main, _ = start(desktop, hub)
        res = main.call(operation, args)
        assert not res.ok and res.error.startswith(error), res
        time.sleep(0.3)
        assert server.shown == []
        assert main.call("notification.listChannels").value == []
    finally:
        server.close()


def test_autostart_operations_write_the_preferences_entry(desktop, hub):
    _, main, notif = start(desktop, hub)
    entry = Path(desktop.env["XDG_CONFIG_HOME"]) / "autostart" / (desktop.settings.identifier + ".desktop")
    # The program registers itself at its first start (no marker).
    assert hub.wait_for(entry.exists, 10)
    assert main.call("autostart.disable").ok
    assert not entry.exists()
    assert notif.call("autostart.isEnabled").value is False
    assert notif.call("autostart.enable").ok
    assert "--minimized" in entry.read_text()
    assert main.call("autostart.isEnabled").value is True


def test_devtools_open_and_close_on_the_calling_view(desktop, hub, x11):
    client, main, _ = start(desktop, hub)
    before = len(x11.windows(pid=client.pid))
    assert main.call("webview.toggleDevtools").value is True
    assert main.call("webview.toggleDevtools").value is False
    assert main.call("webview.toggleDevtools").value is True
    assert client.alive() and before >= 1


# ---------------------------------------------------------------------------
# Notifications


@pytest.fixture
def daemon(desktop):
    server = NotificationDaemon(desktop.bus.address)
    yield server
    server.close()


def listen_notifications(page):
    command, res = page.call_with_channel("notification.registerListener")
    assert res.ok, res.error
    return command


@pytest.mark.parametrize("kind", ["main", "notif"])
def test_notification_with_actions_is_heard_back_and_tracked(desktop, hub, daemon, kind):
    _, main, notif = start(desktop, hub)
    page = {"main": main, "notif": notif}[kind]
    listener = listen_notifications(page)
    assert page.call("notification.createChannel",
                     {"id": "urgent", "name": "Urgent", "importance": "high", "category": "im.received"}).ok
    assert page.call("notification.registerActionTypes",
                     {"types": [{"id": "msg", "actions": [{"id": "reply", "title": "Répondre"}]}]}).ok
    res = page.call("notification.show", {"title": "Marie (%s)" % kind, "body": "a <b>", "id": 7,
                                          "channelId": "urgent", "actionTypeId": "msg"})
    assert res.ok and res.value == 7, res
    shown = daemon.wait_shown("Marie (%s)" % kind)
    assert shown.body == "a <b>"
    assert shown.actions == ("default", "Ouvrir", "reply", "Répondre")
    assert shown.hints["urgency"] == 2 and shown.hints["category"] == "im.received"
    assert page.call("notification.active").value == [
        {"id": 7, "title": "Marie (%s)" % kind, "body": "a <b>", "channelId": "urgent"}]

    daemon.signal("ActionInvoked", shown.id, "reply")
    assert hub.wait_for(lambda: page.channel_events(listener), 10)
    event = page.channel_events(listener)[0]
    assert event["event"] == "notification:action" and event["payload"] == {"id": 7, "action": "reply"}

    assert page.call("notification.removeActive", {"ids": [7]}).ok
    assert hub.wait_for(lambda: len(page.channel_events(listener)) == 2, 10)
    closed = page.channel_events(listener)[1]
    assert closed["event"] == "notification:closed" and closed["payload"] == {"id": 7, "reason": "closed"}
    assert page.call("notification.active").value == []


def test_click_on_a_notification_body_raises_the_main_window(desktop, hub, daemon, x11):
    client, main, _ = start(desktop, hub)
    assert main.call("window.hide").ok
    assert x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
    assert main.call("notification.show", {"title": "Clic"}).ok
    shown = daemon.wait_shown("Clic")
    daemon.signal("ActionInvoked", shown.id, "default")
    assert x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=True)


def test_capabilities_missing_degrade_quietly(desktop, hub):
    server = NotificationDaemon(desktop.bus.address, capabilities=["body", "body-markup"])
    try:
        _, main, _ = start(desktop, hub)
        res = main.call("notification.show", {"title": "Sans boutons", "body": "1 < 2 & 3",
                                              "actions": [{"id": "a", "title": "A"}]})
        assert res.ok, res.error
        shown = server.wait_shown("Sans boutons")
        assert shown.actions == ()
        assert shown.body == "1 &lt; 2 &amp; 3"
    finally:
        server.close()


def test_no_notification_server_is_a_clear_error(desktop, hub):
    _, main, _ = start(desktop, hub)
    started = time.monotonic()
    res = main.call("notification.show", {"title": "Personne"}, timeout=30)
    assert not res.ok and res.error == "notification.show: no notification server on the desktop", res
    print("answered in %.2f s" % (time.monotonic() - started))


def test_scheduled_notifications_are_pending_until_shown_or_cancelled(desktop, hub, daemon):
    _, main, _ = start(desktop, hub)
    assert main.call("notification.show", {"title": "Plus tard", "id": 3, "schedule": {"in": 600000}}).value == 3
    res = main.call("notification.batch", {"notifications": [
        {"title": "Bientôt", "schedule": {"in": 500}}, {"title": "Maintenant"}]})
    assert res.ok and len(res.value) == 2, res
    pending = main.call("notification.pending").value
    assert [n["title"] for n in pending] == ["Plus tard", "Bientôt"] or \
        sorted(n["title"] for n in pending) == ["Bientôt", "Plus tard"]
    daemon.wait_shown("Maintenant")
    daemon.wait_shown("Bientôt")
    assert [n["id"] for n in main.call("notification.pending").value] == [3]
    assert main.call("notification.cancel", {"ids": [3]}).ok
    assert main.call("notification.pending").value == []
    time.sleep(SETTLE_SECONDS)
    assert "Plus tard" not in daemon.summaries()
    assert main.call("notification.isPermissionGranted").value is True
    assert main.call("notification.requestPermission").value == "granted"


def test_listeners_die_with_their_document(desktop, hub, daemon):
    _, main, _ = start(desktop, hub)
    listen_notifications(main)
    assert main.navigate(desktop.main_url).ok
    again = hub.wait_page("main", after=main)
    assert again.wait_velna()
    assert again.call("notification.show", {"title": "Après"}).ok
    shown = daemon.wait_shown("Après")
    daemon.signal("ActionInvoked", shown.id, "x")
    time.sleep(SETTLE_SECONDS)
    assert again.events() == [] and main.events() == []
    res = again.result(again.send("deliveries"))
    assert res.value == []


# ---------------------------------------------------------------------------
# Application events


def test_second_launch_is_heard_by_app_listeners(desktop, hub):
    client, main, notif = start(desktop, hub)
    listeners = {}
    for page in (main, notif):
        command, res = page.call_with_channel("app.registerListener")
        assert res.ok, res.error
        listeners[page.kind] = command
    second = desktop.start("--e2e-second")
    assert second.wait_exit(30) == 0
    for page in (main, notif):
        assert hub.wait_for(lambda: page.channel_events(listeners[page.kind]), 15)
        event = page.channel_events(listeners[page.kind])[0]
        assert event["event"] == "app:second-instance" and event["payload"] == {"args": ["--e2e-second"]}


REAL_DAEMON = "/usr/lib/notification-daemon/notification-daemon"


def test_against_debians_notification_daemon(desktop, hub):
    """GNOME's notification-daemon from Debian, on the test's bus: what it
    reports it can do, a notification with actions and markup shown, and
    its close signal heard back."""
    import subprocess

    from desktop import Process

    if not os.path.exists(REAL_DAEMON):
        pytest.fail("notification-daemon is missing: run scripts/deps", pytrace=False)
    server = Process([REAL_DAEMON], dict(desktop.env), desktop.workdir / "notification-daemon.log")
    try:
        def capabilities():
            out = subprocess.run(["gdbus", "call", "--address", desktop.bus.address, "--dest",
                                  "org.freedesktop.Notifications", "--object-path",
                                  "/org/freedesktop/Notifications", "--method",
                                  "org.freedesktop.Notifications.GetCapabilities"],
                                 capture_output=True, text=True, timeout=10)
            return out.stdout if out.returncode == 0 else ""
        caps = hub.wait_for(capabilities, 15)
        print("notification-daemon reports", caps.strip())
        assert "actions" in caps and "body" in caps

        _, main, _ = start(desktop, hub)
        listener = listen_notifications(main)
        res = main.call("notification.show", {"title": "Réel", "body": "a <b> & c", "id": 11,
                                              "actions": [{"id": "reply", "title": "Répondre"}]})
        assert res.ok and res.value == 11, res
        assert [n["id"] for n in main.call("notification.active").value] == [11]
        assert main.call("notification.removeActive", {"ids": [11]}).ok
        assert hub.wait_for(lambda: main.channel_events(listener), 10)
        closed = main.channel_events(listener)[0]
        assert closed["event"] == "notification:closed" and closed["payload"]["id"] == 11
        assert main.call("notification.active").value == []
    finally:
        server.stop()


def test_theme_follows_the_settings_portal(desktop, hub):
    from settings_portal import SettingsPortal

    portal = SettingsPortal(desktop.bus.address, color_scheme=1)
    try:
        _, main, notif = start(desktop, hub)
        assert hub.wait_for(lambda: main.call("window.theme").value == "dark", 10)
        command, res = notif.call_with_channel("app.registerListener")
        assert res.ok, res.error
        portal.set_color_scheme(2)
        assert hub.wait_for(lambda: notif.channel_events(command), 10)
        event = notif.channel_events(command)[0]
        assert event["event"] == "app:theme-changed" and event["payload"] == "light"
        assert main.call("window.theme").value == "light"
        # "No preference" leaves it to GTK's own setting (light here).
        portal.set_color_scheme(0)
        time.sleep(SETTLE_SECONDS)
        assert main.call("window.theme").value == "light"
    finally:
        portal.close()
