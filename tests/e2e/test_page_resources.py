"""What pages create through the real client: images, menus and tray icons,
each owned by the document that made it and released with it. Menus are
popped up and clicked with the pointer; tray icons are read from the test's
StatusNotifierWatcher and from Debian's own status-notifier-watcher."""

from __future__ import annotations

import base64
import os
import shutil
import struct
import subprocess
import time
import zlib

import pytest
from gi.repository import Gio, GLib

from conftest import MAIN_TITLE
from tray_host import TrayHost, wait_until

RED = (255, 0, 0, 255)
BLUE = (0, 0, 255, 128)


def png(width: int, height: int, pixel) -> bytes:
    """A PNG (RGBA, 8 bits) of `width` x `height`, where pixel(x, y) gives
    (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def corrupt(data: bytes) -> bytes:
    """The PNG with its compressed pixels overwritten: libpng stops on it."""
    at = data.index(b"IDAT") + 4
    return data[:at] + b"\xff" * 16 + data[at + 16:]


def half_red_half_blue(x, y):
    return RED if x < 16 else BLUE


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def start(desktop, hub):
    client = desktop.start()
    main = hub.wait_page("main")
    assert main.wait_velna()
    return client, main


def ok(res):
    assert res.ok, res.error
    return res.value


def test_image_from_png_bytes_reads_its_pixels_back(desktop, hub):
    _, main = start(desktop, hub)
    image = ok(main.call("image.fromBytes", {"bytes": b64(png(32, 32, half_red_half_blue))}))
    assert ok(main.call("image.size", {"image": image})) == {"width": 32, "height": 32}
    got = ok(main.call("image.rgba", {"image": image}))
    pixels = base64.b64decode(got["rgba"])
    assert (got["width"], got["height"], len(pixels)) == (32, 32, 32 * 32 * 4)
    assert tuple(pixels[0:4]) == RED and tuple(pixels[16 * 4:17 * 4]) == BLUE
    # RGBA given as numbers comes back as it went.
    raw = [1, 2, 3, 4, 250, 251, 252, 253]
    small = ok(main.call("image.new", {"width": 2, "height": 1, "rgba": raw}))
    assert list(base64.b64decode(ok(main.call("image.rgba", {"image": small}))["rgba"])) == raw
    assert ok(main.call("resources.close", {"id": small})) is None
    res = main.call("image.size", {"image": small})
    assert res.error == "image.size: unknown resource %d" % small


@pytest.mark.parametrize("operation, args, error", [
    ("image.fromBytes", {"bytes": b64(b"not an image at all")}, "image.fromBytes: cannot decode the image"),
    ("image.fromBytes", {"bytes": b64(corrupt(png(32, 32, half_red_half_blue)))},
     "image.fromBytes: cannot decode the image"),
    ("image.fromBytes", {"bytes": b64(png(9000, 1, lambda x, y: RED))}, "image.fromBytes: the image is 9000 x 1 pixels"),
    ("image.fromBytes", {"bytes": "!!!!"}, "image.fromBytes: bytes is not base64"),
    ("image.new", {"width": 2, "height": 2, "rgba": [0] * 15}, "image.new: rgba must hold width x height x 4 bytes"),
    ("image.new", {"width": 8193, "height": 1, "rgba": []}, "image.new: width must be"),
    ("image.rgba", {"image": 123456789}, "image.rgba: unknown resource 123456789"),
    ("menu.newItem", {"kind": "radio", "text": "x"}, "menu.newItem: kind must be one of"),
    ("menu.newItem", {"text": "x", "accelerator": "<Control>"}, "menu.newItem: accelerator is not a key"),
    ("menu.newItem", {}, "menu.newItem: text is required"),
    ("menu.append", {"menu": 123456789, "items": []}, "menu.append: unknown resource 123456789"),
    ("tray.new", {"id": "velna-tray"}, "tray.new: \"velna-tray\" is the program's own tray icon"),
    ("tray.new", {"id": "x", "menu": 123456789}, "tray.new: unknown resource 123456789"),
    ("tray.setTooltip", {"tray": 123456789, "tooltip": "x"}, "tray.setTooltip: unknown resource 123456789"),
    ("resources.close", {"id": 0}, "resources.close: id must be"),
])
def test_bad_resource_calls_name_the_operation_and_change_nothing(desktop, hub, operation, args, error):
    _, main = start(desktop, hub)
    res = main.call(operation, args, timeout=30)
    assert not res.ok and res.error.startswith(error), res
    # Nothing was made: the program's own icon is still the only tray
    # icon, and the page has nothing to find.
    assert main.call("tray.getById", {"id": "x"}).value is None
    assert main.call("tray.removeById", {"id": "velna-tray"}).value is False


def test_menu_popped_up_and_clicked_with_the_pointer_is_heard_by_its_page(desktop, hub, x11):
    client, main = start(desktop, hub)
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    item = ok(main.call("menu.newItem", {"text": "_Envoyer", "accelerator": "<Control>Return"}))
    check = ok(main.call("menu.newItem", {"kind": "check", "text": "Muet", "enabled": False}))
    command, res = main.call_with_channel("menu.new", {"items": [item]})
    menu = ok(res)["value"]
    assert ok(main.call("menu.append", {"menu": menu, "items": [check]})) is None
    items = ok(main.call("menu.items", {"menu": menu}))
    assert [(i["id"], i["kind"], i["text"], i["enabled"]) for i in items] == [
        (item, "normal", "_Envoyer", True), (check, "check", "Muet", False)]
    assert ok(main.call("menu.get", {"menu": menu, "item": check}))["accelerator"] is None
    # Only the one item, so that the whole popup is that item.
    assert ok(main.call("menu.remove", {"menu": menu, "item": check})) is None
    before = set(x11.popups())
    assert ok(main.call("menu.popup", {"menu": menu, "x": 40, "y": 40})) is None
    assert wait_until(lambda: set(x11.popups()) - before, 10), "no menu appeared"
    x, y, w, h = sorted(set(x11.popups()) - before)[0]
    # Where the page asked, in its window.
    assert abs(x - (win.x + 40)) <= 10 and abs(y - (win.y + 40)) <= 10, ((x, y), (win.x, win.y))
    x11.click(x + w // 2, y + h // 2)
    assert wait_until(lambda: main.channel_events(command), 10), "the click was not heard"
    event = main.channel_events(command)[0]
    assert event["event"] == "menu:click" and event["payload"] == {"id": item, "checked": False}
    assert wait_until(lambda: not (set(x11.popups()) - before), 10), "the menu stayed up"
    assert client.alive()


def test_menu_caps_and_the_standard_edit_menu(desktop, hub):
    _, main = start(desktop, hub)
    edit = ok(main.call("menu.default"))
    top = ok(main.call("menu.items", {"menu": edit}))
    assert [(i["kind"], i["text"]) for i in top] == [("submenu", "_Edit")]
    labels = [i.get("text") for i in ok(main.call("menu.items", {"menu": top[0]["id"]}))]
    assert labels == ["_Undo", "_Redo", "", "Cu_t", "_Copy", "_Paste", "Select _All"]
    # Nine levels of submenus do not go: refused, the menu as it was.
    at = ok(main.call("menu.new"))
    for level in range(2, 9):
        sub = ok(main.call("menu.newItem", {"kind": "submenu", "text": "level %d" % level}))
        ok(main.call("menu.append", {"menu": at, "items": [sub]}))
        at = sub
    leaf = ok(main.call("menu.newItem", {"kind": "submenu", "text": "too deep"}))
    res = main.call("menu.append", {"menu": at, "items": [leaf]})
    assert res.error == "menu.append: the menu would nest deeper than 8 levels", res
    assert ok(main.call("menu.items", {"menu": at})) == []


class Watcher:
    """Debian's status-notifier-watcher on the test's bus, read through its
    RegisteredStatusNotifierItems."""

    def __init__(self, desktop) -> None:
        env = dict(desktop.env)
        self.process = subprocess.Popen(["status-notifier-watcher"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.conn = Gio.DBusConnection.new_for_address_sync(desktop.bus.address, flags, None, None)
        assert wait_until(self.running, 20), "status-notifier-watcher did not take its name"

    def running(self) -> bool:
        reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)),
                                    None, Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def items(self) -> list[str]:
        reply = self.conn.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.freedesktop.DBus.Properties", "Get",
                                    GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                          "RegisteredStatusNotifierItems")),
                                    None, Gio.DBusCallFlags.NONE, 5000, None)
        return list(reply.unpack()[0])

    def close(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.conn.close_sync(None)


@pytest.fixture
def tray_host(desktop):
    host = TrayHost(desktop.bus.address)
    yield host
    host.close()


def make_tray(main, **extra):
    icon = ok(main.call("image.fromBytes", {"bytes": b64(png(32, 32, half_red_half_blue))}))
    item = ok(main.call("menu.newItem", {"text": "Disponible"}))
    menu = ok(main.call("menu.new", {"items": [item]}))
    args = {"id": "e2e-presence", "icon": icon, "tooltip": "En ligne", "title": "Présence", "menu": menu,
            "menuOnLeftClick": False}
    args.update(extra)
    command, res = main.call_with_channel("tray.new", args)
    return command, ok(res)["value"], item


def test_page_tray_icon_is_seen_clicked_and_gone_with_its_document(desktop, hub, tray_host, servers):
    _, main = start(desktop, hub)
    own = tray_host.wait_item(1)
    assert own.prop("Id") == "velna-tray"
    command, tray, item = make_tray(main)
    icon = tray_host.wait_item(2)
    assert icon.bus_name != own.bus_name
    assert icon.prop("Id") == "e2e-presence" and icon.prop("Title") == "Présence"
    assert icon.tooltip() == "En ligne"
    assert icon.pixel(0, 0) == RED and icon.pixel(31, 31) == BLUE
    assert [(e["label"], e["enabled"]) for e in icon.menu_layout()] == [("Disponible", True)]
    assert ok(main.call("tray.getById", {"id": "e2e-presence"})) == tray
    # A change reaches the watcher's reader.
    assert ok(main.call("tray.setTooltip", {"tray": tray, "tooltip": "Absent"})) is None
    assert icon.tooltip() == "Absent"
    icon.activate(5, 6)
    assert wait_until(lambda: main.channel_events(command), 10), "the activation was not heard"
    click = main.channel_events(command)[0]
    assert click["event"] == "tray:click"
    assert click["payload"] == {"id": "e2e-presence", "resource": tray, "button": "left", "kind": "click",
                                "position": {"x": 5, "y": 6}}
    icon.click_menu("Disponible")
    assert wait_until(lambda: len(main.channel_events(command)) >= 2, 10), "the menu click was not heard"
    assert main.channel_events(command)[1]["payload"] == {"id": item, "checked": False}
    # The program's own icon is out of the page's reach.
    assert main.call("tray.removeById", {"id": "velna-tray"}).value is False
    assert own.alive()
    # A new document: the icon leaves the desktop, the old ids are unknown.
    assert main.navigate(servers.origin + "/__test/page/second").ok
    second = hub.wait_page("second")
    assert second.wait_velna()
    assert wait_until(lambda: not icon.alive(), 10), "the page's tray icon outlived its document"
    assert own.alive()
    for op, args in [("tray.setTitle", {"tray": tray, "title": "x"}), ("menu.text", {"item": item}),
                     ("resources.close", {"id": tray})]:
        res = second.call(op, args)
        assert res.error == "%s: unknown resource %d" % (op, args.get("tray", args.get("item", args.get("id")))), res


def test_another_windows_page_cannot_use_the_first_ones_ids(desktop, hub):
    _, main = start(desktop, hub)
    notif = hub.wait_page("notif")
    assert notif.wait_velna()
    image = ok(main.call("image.new", {"width": 1, "height": 1, "rgba": [1, 2, 3, 4]}))
    menu = ok(main.call("menu.new"))
    for op, args in [("image.size", {"image": image}), ("menu.items", {"menu": menu}),
                     ("menu.popup", {"menu": menu}), ("resources.close", {"id": image})]:
        res = notif.call(op, args)
        assert not res.ok and res.error.endswith("unknown resource %d" % args.get("image", args.get("menu", args.get("id")))), res
    assert ok(main.call("image.size", {"image": image})) == {"width": 1, "height": 1}


def test_resource_caps_refuse_and_the_client_keeps_running(desktop, hub):
    client, main = start(desktop, hub)
    for n in range(16):
        ok(main.call("tray.new", {"id": "t%d" % n, "visible": False}))
    res = main.call("tray.new", {"id": "t16"})
    assert res.error == "tray.new: this page has 16 tray icons, the most it may; remove one first", res
    assert main.call("tray.removeById", {"id": "t3"}).value is True
    assert main.call("tray.new", {"id": "t16", "visible": False}).ok
    assert client.alive()


@pytest.mark.skipif(shutil.which("status-notifier-watcher") is None,
                    reason="status-notifier-watcher (haskell-status-notifier-item-utils) is not installed")
def test_debians_watcher_lists_the_page_icon_apart_and_drops_it_with_the_document(desktop, hub, servers):
    watcher = Watcher(desktop)
    try:
        _, main = start(desktop, hub)
        assert wait_until(lambda: len(watcher.items()) == 1, 20), watcher.items()
        own = watcher.items()
        make_tray(main)
        assert wait_until(lambda: len(watcher.items()) == 2, 20), watcher.items()
        assert main.call("tray.new", {"id": "hidden", "visible": False}).ok
        time.sleep(1)
        assert len(watcher.items()) == 2, "a hidden icon was registered"
        assert main.navigate(servers.origin + "/__test/page/second").ok
        assert hub.wait_page("second").wait_velna()
        assert wait_until(lambda: watcher.items() == own, 20), watcher.items()
    finally:
        watcher.close()
