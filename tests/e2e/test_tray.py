"""The tray icon as the desktop sees it: a StatusNotifierItem registered with
the test's watcher, its icon pixels and tooltip, its dbusmenu, its left
click, the launcher entry's count and the main window's badged icon."""

from __future__ import annotations

import time

import pytest
from Xlib import Xatom

from conftest import MAIN_TITLE
from tray_host import TrayHost, wait_until

GREEN = (40, 199, 111, 255)
RED = (255, 76, 81, 255)
ORANGE = (255, 159, 67, 255)
WHITE = (255, 255, 255, 255)
DASH = "\u2014"

# Time given to an event that must change nothing to change something.
SETTLE_SECONDS = 1.5


@pytest.fixture
def tray_host(desktop):
    host = TrayHost(desktop.bus.address)
    yield host
    host.close()


def start(desktop, hub, tray_host, *args):
    client = desktop.start(*args)
    main = hub.wait_page("main")
    assert main.wait_velna(), "window.velna never appeared in the main page"
    item = tray_host.wait_item()
    return client, main, item


def wait_dot(item, colour, timeout: float = 10.0):
    assert wait_until(lambda: item.pixel(27, 27) == colour, timeout), \
        "the dot is %r, not %r" % (item.pixel(27, 27), colour)


def wait_tooltip(item, text: str, timeout: float = 10.0):
    assert wait_until(lambda: item.tooltip() == text, timeout), \
        "the tooltip is %r, not %r" % (item.tooltip(), text)


def window_icon_32(x11, window_id: int) -> list[int] | None:
    """The 32 x 32 image of the window's _NET_WM_ICON, as ARGB words."""
    win = x11.display.create_resource_object("window", window_id)
    data = x11._prop(win, "_NET_WM_ICON", Xatom.CARDINAL)
    if data is None:
        return None
    data = list(data)
    while len(data) >= 2:
        width, height = data[0], data[1]
        pixels = data[2:2 + width * height]
        if (width, height) == (32, 32):
            return pixels
        data = data[2 + width * height:]
    return None


def argb(colour) -> int:
    r, g, b, a = colour
    return (a << 24) | (r << 16) | (g << 8) | b


def test_fresh_start_shows_green_dot_and_plain_tooltip(desktop, hub, tray_host):
    client, _, item = start(desktop, hub, tray_host)
    wait_dot(item, GREEN)
    assert item.pixel(21, 27) == WHITE
    assert item.tooltip() == "VELNA Chat"
    assert item.prop("Id") == "velna-tray"
    assert item.prop("Title") == "VELNA Chat"
    assert item.prop("Status") == "Active"
    assert item.prop("ItemIsMenu") is False
    assert client.alive()


def test_update_tray_sets_dot_tooltip_launcher_count_and_window_badge(desktop, hub, tray_host, x11):
    client, main, item = start(desktop, hub, tray_host)
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    launcher_before = tray_host.launcher_count()

    assert main.emit("velna://update-tray", {"unread": 3, "status": "away"}).ok
    wait_dot(item, ORANGE)
    wait_tooltip(item, "VELNA Chat %s 3 messages non lus" % DASH)
    uri, props = tray_host.wait_launcher(launcher_before)
    assert uri == "application://%s.desktop" % desktop.settings.identifier
    assert props == {"count": 3, "count-visible": True}
    # The window's own icon carries the badge in its lower right quarter.
    assert wait_until(lambda: (window_icon_32(x11, win.id) or [0] * 1024)[24 * 32 + 18] == argb(RED)), \
        "the main window's icon shows no badge"

    # Refused payloads leave everything as it was.
    launcher_after = tray_host.launcher_count()
    for payload in ({"unread": -1, "status": "busy"}, {"unread": 2}, {"unread": 2, "status": None},
                    [2, "busy", "extra"], "2 busy"):
        assert main.emit("velna://update-tray", payload).ok
    time.sleep(SETTLE_SECONDS)
    assert item.pixel(27, 27) == ORANGE
    assert item.tooltip() == "VELNA Chat %s 3 messages non lus" % DASH
    assert tray_host.launcher_count() == launcher_after

    assert main.emit("velna://update-tray", {"unread": 0, "status": "online"}).ok
    wait_dot(item, GREEN)
    wait_tooltip(item, "VELNA Chat")
    assert tray_host.wait_launcher(launcher_after)[1] == {"count": 0, "count-visible": False}
    assert wait_until(lambda: (window_icon_32(x11, win.id) or [0] * 1024)[24 * 32 + 18] != argb(RED)), \
        "the main window's icon kept its badge"


def test_menu_layout_read_over_dbusmenu(desktop, hub, tray_host):
    _, _, item = start(desktop, hub, tray_host)
    assert item.menu_path() == "/MenuBar"
    layout = item.menu_layout()
    shape = [(e["type"], e["label"], e["enabled"]) for e in layout]
    assert shape == [
        ("standard", "Disponible", True),
        ("standard", "Occupé", True),
        ("separator", None, True),
        ("standard", "Profil", True),
        ("standard", "Paramètres", True),
        ("separator", None, True),
        ("standard", "VELNA Chat v1.0.11", False),
        ("separator", None, True),
        ("standard", "Quitter VELNA Chat", True),
    ]
    icons = [e["icon-data"] for e in layout]
    assert all(icon.startswith(b"\x89PNG\r\n\x1a\n") for icon in icons[:2])
    assert icons[0] != icons[1]
    assert icons[2:] == [None] * 7


def test_busy_item_turns_dot_red_and_tells_main_and_popup_pages(desktop, hub, tray_host):
    _, main, item = start(desktop, hub, tray_host)
    notif = hub.wait_page("notif")
    assert notif.wait_velna()
    for page in (main, notif):
        assert page.listen("tray:status-changed").ok
    assert main.emit("velna://update-tray", {"unread": 2, "status": "online"}).ok
    wait_tooltip(item, "VELNA Chat %s 2 messages non lus" % DASH)

    item.click_menu("Occupé")
    wait_dot(item, RED)
    for page in (main, notif):
        assert page.wait_event("tray:status-changed")["payload"] == "busy"
    assert item.tooltip() == "VELNA Chat %s 2 messages non lus" % DASH

    item.click_menu("Disponible")
    wait_dot(item, GREEN)
    assert wait_until(lambda: [e["payload"] for e in main.events("tray:status-changed")] == ["busy", "online"])


def test_greyed_version_item_does_nothing_even_when_activated(desktop, hub, tray_host, x11):
    client, main, item = start(desktop, hub, tray_host)
    for name in ("tray:status-changed", "tray:open-profile", "tray:open-settings"):
        assert main.listen(name).ok
    item.click_menu("VELNA Chat v1.0.11")
    time.sleep(SETTLE_SECONDS)
    assert client.alive()
    assert item.pixel(27, 27) == GREEN
    assert [r for r in main.reports if r.get("type") == "event"] == []


def test_profile_raises_hidden_main_window_and_tells_the_page(desktop, hub, tray_host, x11):
    client, main, item = start(desktop, hub, tray_host, "--minimized")
    assert main.listen("tray:open-profile").ok
    assert x11.viewable(client.pid) == []

    item.click_menu("Profil")
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, timeout=10)
    assert main.wait_event("tray:open-profile")["payload"] is None


def test_activate_hides_visible_main_window_and_shows_it_again(desktop, hub, tray_host, x11):
    client, _, item = start(desktop, hub, tray_host)
    x11.wait_window(pid=client.pid, title=MAIN_TITLE)

    item.activate()
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False, timeout=10)
    item.activate()
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, timeout=10)
    assert client.alive()


def test_quit_item_ends_program_with_status_0(desktop, hub, tray_host):
    client, _, item = start(desktop, hub, tray_host)
    item.click_menu("Quitter VELNA Chat")
    assert client.wait_exit(20) == 0
    assert not item.alive()


def test_item_registers_again_with_a_watcher_that_comes_back(desktop, hub, tray_host):
    _, main, item = start(desktop, hub, tray_host)
    tray_host.release_watcher_name()
    assert main.emit("velna://update-tray", {"unread": 5, "status": "busy"}).ok
    time.sleep(SETTLE_SECONDS)

    tray_host.claim_watcher_name()
    again = tray_host.wait_item(count=2)
    assert again.bus_name == item.bus_name
    wait_dot(again, RED)
    assert again.tooltip() == "VELNA Chat %s 5 messages non lus" % DASH


def test_item_registers_with_a_watcher_that_starts_after_the_program(desktop, hub, tray_host):
    tray_host.release_watcher_name()
    client = desktop.start()
    assert hub.wait_page("main").wait_velna()
    time.sleep(SETTLE_SECONDS)
    assert tray_host.registrations == []

    tray_host.claim_watcher_name()
    item = tray_host.wait_item()
    wait_dot(item, GREEN)
    assert client.alive()
