"""A peer of the client on the private session bus, played by the test: its
own connection, served by a GLib main loop on a thread of its own so that
the test can block while the peer answers."""

from __future__ import annotations

import threading

from gi.repository import Gio, GLib

# RequestName flags and answers.
DO_NOT_QUEUE = 4
PRIMARY_OWNER = 1


class BusPeer:
    """Subclasses export their objects in `_serve`, which runs on the peer's
    thread once connected; set their own fields before calling __init__."""

    def __init__(self, address: str) -> None:
        self.cond = threading.Condition()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._ready = threading.Event()
        self._failure: BaseException | None = None
        self._thread = threading.Thread(target=self._run, args=(address,), daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self._failure:
            raise RuntimeError("%s did not start: %r" % (type(self).__name__, self._failure))

    def _serve(self) -> None:
        raise NotImplementedError

    def _run(self, address: str) -> None:
        try:
            self._context.push_thread_default()
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                     | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
            self._serve()
        except BaseException as failure:  # reported to the constructor
            self._failure = failure
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()

    def request_name(self, name: str) -> None:
        """Owns `name` at once, or raises."""
        reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName",
                                    GLib.Variant("(su)", (name, DO_NOT_QUEUE)),
                                    GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != PRIMARY_OWNER:
            raise RuntimeError("cannot own " + name)

    def release_name(self, name: str) -> None:
        self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ReleaseName", GLib.Variant("(s)", (name,)),
                            GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)

    def on_peer_thread(self, work):
        """Runs `work` on the peer's thread and waits for it."""
        done = threading.Event()
        box = {}

        def run():
            try:
                box["value"] = work()
            except BaseException as failure:
                box["failure"] = failure
            done.set()
            return False

        self._context.invoke_full(GLib.PRIORITY_DEFAULT, run)
        if not done.wait(10):
            raise RuntimeError("%s's thread does not answer" % type(self).__name__)
        if "failure" in box:
            raise box["failure"]
        return box.get("value")

    def close(self) -> None:
        self._loop.quit()
        self._thread.join(5)
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass
