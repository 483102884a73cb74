"""The desktop's settings portal, played by the test on the private session
bus: org.freedesktop.portal.Settings with the appearance "color-scheme"."""

from __future__ import annotations

from gi.repository import Gio, GLib

from bus_peer import BusPeer

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"

INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/>
      <arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg name="namespace" type="s"/><arg name="key" type="s"/><arg name="value" type="v"/>
    </signal>
  </interface>
</node>
"""


class SettingsPortal(BusPeer):
    def __init__(self, address: str, color_scheme: int) -> None:
        self.color_scheme = color_scheme
        super().__init__(address)

    def _serve(self) -> None:
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML)
        self.conn.register_object(PATH, node.interfaces[0], self._on_method, None, None)
        self.request_name(NAME)

    def _on_method(self, conn, sender, path, interface, method, params, invocation) -> None:
        namespace, key = params.unpack()
        if method == "Read" and (namespace, key) == ("org.freedesktop.appearance", "color-scheme"):
            # Read answers the value wrapped once more, as portals before
            # version 2 of the interface do.
            inner = GLib.Variant("v", GLib.Variant("u", self.color_scheme))
            invocation.return_value(GLib.Variant("(v)", (inner,)))
        else:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")

    def set_color_scheme(self, value: int) -> None:
        self.color_scheme = value
        self.on_peer_thread(lambda: self.conn.emit_signal(
            None, PATH, INTERFACE, "SettingChanged",
            GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", value)))))
