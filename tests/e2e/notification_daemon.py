"""The desktop's notification server, played by the test on the private
session bus: it owns org.freedesktop.Notifications and records every
notification it is asked to show."""

from __future__ import annotations

import itertools
from dataclasses import dataclass

from gi.repository import Gio, GLib

from bus_peer import BusPeer

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
  </interface>
</node>
"""

@dataclass(frozen=True)
class Shown:
    id: int
    app_name: str
    summary: str
    body: str
    sender: str
    actions: tuple = ()
    hints: dict | None = None
    replaces: int = 0


class NotificationDaemon(BusPeer):
    def __init__(self, address: str, capabilities=("body", "actions")) -> None:
        self.capabilities = list(capabilities)
        self.shown: list[Shown] = []
        self._ids = itertools.count(1)
        super().__init__(address)

    def _serve(self) -> None:
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML)
        self.conn.register_object(PATH, node.interfaces[0], self._on_method, None, None)
        self.request_name(NAME)

    def _on_method(self, conn, sender, path, interface, method, params, invocation) -> None:
        if method == "Notify":
            app_name, replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
            shown_id = replaces or next(self._ids)
            with self.cond:
                self.shown.append(Shown(shown_id, app_name, summary, body, sender, tuple(actions), hints, replaces))
                self.cond.notify_all()
            invocation.return_value(GLib.Variant("(u)", (shown_id,)))
        elif method == "CloseNotification":
            (closed_id,) = params.unpack()
            conn.emit_signal(sender, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (closed_id, 3)))
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("e2e", "velna", "1", "1.2")))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def signal(self, name: str, *args) -> None:
        """Emits ActionInvoked (id, key) or NotificationClosed (id, reason)
        to every client, as servers do."""
        signature = "(us)" if name == "ActionInvoked" else "(uu)"
        self.on_peer_thread(lambda: self.conn.emit_signal(None, PATH, NAME, name, GLib.Variant(signature, args)))

    def summaries(self) -> list[str]:
        with self.cond:
            return [s.summary for s in self.shown]

    def wait_shown(self, summary: str, timeout: float = 10.0) -> Shown:
        with self.cond:
            found = self.cond.wait_for(lambda: [s for s in self.shown if s.summary == summary], timeout)
            if not found:
                raise AssertionError("no notification %r shown (shown: %r)" % (summary, self.shown))
            return found[0]
