"""The desktop's tray, played by the test on the private session bus: the
StatusNotifierWatcher (which also counts itself as a host), a reader of the
registered items and of their dbusmenu, and a recorder of the
com.canonical.Unity.LauncherEntry signals that docks listen to."""

from __future__ import annotations

import time
from dataclasses import dataclass

from gi.repository import Gio, GLib

from bus_peer import BusPeer

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def wait_until(predicate, timeout: float = 10.0, interval: float = 0.1):
    """The first true value of `predicate`, or its last value at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


@dataclass(frozen=True)
class Registration:
    sender: str   # the unique name that called RegisterStatusNotifierItem
    service: str  # what it passed: a bus name, or an object path


class TrayHost(BusPeer):
    def __init__(self, address: str) -> None:
        self.registrations: list[Registration] = []
        self.launcher_updates: list[tuple[str, dict]] = []
        self.owns_watcher_name = False
        super().__init__(address)

    # --- the bus side, on the host's own thread ---------------------------

    def _serve(self) -> None:
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.conn.register_object(WATCHER_PATH, node.interfaces[0], self._on_method,
                                  self._on_get_property, None)
        self.conn.signal_subscribe(None, LAUNCHER_INTERFACE, "Update", None, None,
                                   Gio.DBusSignalFlags.NONE, self._on_launcher, None)
        self._claim_watcher_name()

    def _claim_watcher_name(self) -> None:
        self.request_name(WATCHER_NAME)
        self.owns_watcher_name = True

    def _on_method(self, conn, sender, path, interface, method, params, invocation) -> None:
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            with self.cond:
                self.registrations.append(Registration(sender, service))
                self.cond.notify_all()
            conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _on_get_property(self, conn, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        with self.cond:
            return GLib.Variant("as", [r.service for r in self.registrations])

    def _on_launcher(self, conn, sender, path, interface, signal, params, *user_data) -> None:
        uri, properties = params.unpack()
        with self.cond:
            self.launcher_updates.append((uri, properties))
            self.cond.notify_all()

    # --- the test side ------------------------------------------------------

    def release_watcher_name(self) -> None:
        """As when the desktop's panel goes away."""
        self.release_name(WATCHER_NAME)
        self.owns_watcher_name = False

    def claim_watcher_name(self) -> None:
        """As when the panel starts again."""
        self.on_peer_thread(self._claim_watcher_name)

    def wait_registration(self, count: int = 1, timeout: float = 20.0) -> Registration:
        with self.cond:
            ok = self.cond.wait_for(lambda: len(self.registrations) >= count, timeout)
            if not ok:
                raise AssertionError("no item registered (%d so far)" % len(self.registrations))
            return self.registrations[count - 1]

    def wait_item(self, count: int = 1, timeout: float = 20.0) -> "TrayItem":
        reg = self.wait_registration(count, timeout)
        if reg.service.startswith("/"):
            return TrayItem(self.conn, reg.sender, reg.service)
        return TrayItem(self.conn, reg.service, "/StatusNotifierItem")

    def launcher_count(self) -> int:
        with self.cond:
            return len(self.launcher_updates)

    def wait_launcher(self, after: int, timeout: float = 10.0) -> tuple[str, dict]:
        """The first LauncherEntry update after the first `after` ones."""
        with self.cond:
            ok = self.cond.wait_for(lambda: len(self.launcher_updates) > after, timeout)
            if not ok:
                raise AssertionError("no LauncherEntry update after the first %d" % after)
            return self.launcher_updates[after]


class TrayItem:
    """One registered StatusNotifierItem, read over the bus."""

    def __init__(self, conn: Gio.DBusConnection, bus_name: str, path: str) -> None:
        self.conn = conn
        self.bus_name = bus_name
        self.path = path

    def _call(self, path, interface, method, args, reply_type=None):
        reply = self.conn.call_sync(self.bus_name, path, interface, method, args,
                                    GLib.VariantType(reply_type) if reply_type else None,
                                    Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack() if reply is not None else None

    def prop(self, name: str):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)")[0]

    def pixel(self, x: int, y: int) -> tuple[int, int, int, int]:
        """(red, green, blue, alpha) of the 32 x 32 IconPixmap."""
        pixmaps = self.prop("IconPixmap")
        width, height, data = next(p for p in pixmaps if p[0] == 32 and p[1] == 32)
        data = bytes(data)
        assert len(data) == width * height * 4
        a, r, g, b = data[(y * width + x) * 4:(y * width + x) * 4 + 4]
        return r, g, b, a

    def tooltip(self) -> str:
        icon_name, icons, title, text = self.prop("ToolTip")
        return title + (("\n" + text) if text else "")

    def activate(self, x: int = 0, y: int = 0) -> None:
        self._call(self.path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (x, y)))

    def menu_path(self) -> str:
        return self.prop("Menu")

    def menu_layout(self) -> list[dict]:
        """The top-level entries of the menu: id, type, label, enabled,
        icon-data, in order."""
        revision, (root_id, root_props, children) = self._call(
            self.menu_path(), MENU_INTERFACE, "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child_id, props, _grandchildren in children:
            entries.append({
                "id": child_id,
                "type": props.get("type", "standard"),
                "label": props.get("label"),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "icon-data": bytes(props["icon-data"]) if "icon-data" in props else None,
            })
        return entries

    def menu_id(self, label: str) -> int:
        for entry in self.menu_layout():
            if entry["label"] == label:
                return entry["id"]
        raise AssertionError("no menu item %r" % label)

    def click_menu(self, label: str) -> None:
        self._call(self.menu_path(), MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (self.menu_id(label), "clicked", GLib.Variant("i", 0), 0)))

    def alive(self) -> bool:
        try:
            self.prop("Id")
            return True
        except GLib.Error:
            return False
