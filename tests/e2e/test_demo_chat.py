"""The demo's chat page (demo/pages) in the real client, served as
scripts/demo serves it: a colleague's message while the window is hidden
counts on the tray and shows the popup, the count drops when the user is
back on the channel, and the presence follows the tray menu."""

from __future__ import annotations

import time

import pytest

from chat_server import demo
from conftest import MAIN_TITLE
from tray_host import TrayHost, wait_until

DASH = "\u2014"
NOTIF_TITLE = "VELNA Notifications"
# Time given to something that must not happen to happen.
SETTLE_SECONDS = 1.5


@pytest.fixture
def chat(servers):
    site = servers.site
    site.chat = demo.ChatRoom(seed=1)
    site.demo_pages = True
    yield site.chat
    site.demo_pages = False


@pytest.fixture
def tray_host(desktop):
    host = TrayHost(desktop.bus.address)
    yield host
    host.close()


def start_chat(desktop, hub, tray_host, x11):
    client = desktop.start()
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    item = tray_host.wait_item()
    # The page has read the chat and waits for its next messages.
    assert hub.wait_for(lambda: any(r.endswith(" GET /api/demo/wait") for r in hub.requests), 30), \
        "the chat page never asked for new messages"
    # Its listeners are asked for before it first tells the server its presence.
    assert hub.wait_for(lambda: any(r.endswith(" POST /api/demo/presence") for r in hub.requests), 30), \
        "the chat page never told its presence"
    time.sleep(SETTLE_SECONDS)
    return client, win, item


def wait_tooltip(item, text: str, timeout: float = 20.0):
    assert wait_until(lambda: item.tooltip() == text, timeout), \
        "the tooltip is %r, not %r" % (item.tooltip(), text)


def wait_viewable(x11, win, viewable: bool, timeout: float = 20.0):
    assert wait_until(lambda: (x11.refresh(win) or win).viewable == viewable, timeout), \
        "the main window is %s" % ("hidden" if viewable else "still shown")


def test_message_while_hidden_counts_on_the_tray_and_shows_the_popup(desktop, hub, chat, tray_host, x11):
    client, win, item = start_chat(desktop, hub, tray_host, x11)
    assert item.tooltip() == "VELNA Chat"
    assert not any(w.viewable for w in x11.windows(pid=client.pid, title=NOTIF_TITLE))

    item.activate()  # the tray's left click hides the shown window
    wait_viewable(x11, win, False)
    chat.colleague_says("general")  # the channel on screen, but nobody sees it
    wait_tooltip(item, "VELNA Chat %s 1 message non lu" % DASH)
    x11.wait_window(pid=client.pid, title=NOTIF_TITLE, timeout=20)

    chat.colleague_says("support")
    wait_tooltip(item, "VELNA Chat %s 2 messages non lus" % DASH)

    # Back on the window: the channel on screen is read, the other is not.
    item.activate()
    wait_viewable(x11, win, True)
    wait_tooltip(item, "VELNA Chat %s 1 message non lu" % DASH, timeout=30)
    assert client.alive()


def test_presence_follows_the_tray_menu(desktop, hub, chat, tray_host, x11):
    client, _, item = start_chat(desktop, hub, tray_host, x11)
    for label, status in (("Occupé", "busy"), ("Disponible", "online"), ("Occupé", "busy")):
        item.click_menu(label)
        assert wait_until(lambda: chat.presence == status, 20), \
            "the chat's presence is %r after %r" % (chat.presence, label)
    # Busy means do not disturb: a message counts, without a popup.
    item.activate()
    chat.colleague_says("support")
    wait_tooltip(item, "VELNA Chat %s 1 message non lu" % DASH)
    time.sleep(SETTLE_SECONDS)
    assert not any(w.viewable for w in x11.windows(pid=client.pid, title=NOTIF_TITLE))
    assert client.alive()
