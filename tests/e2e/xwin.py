"""Reads the client's top-level windows from the X server, and closes them as
a user would (through the window manager)."""

from __future__ import annotations

import time
from dataclasses import dataclass

from Xlib import X, Xatom, display, error
from Xlib.protocol import event as xevent

# _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
MWM_HINTS_DECORATIONS = 1 << 1


@dataclass
class WindowInfo:
    id: int
    pid: int | None
    title: str
    wm_class: tuple[str, str] | None
    viewable: bool
    x: int
    y: int
    width: int
    height: int
    frame_extents: tuple[int, int, int, int] | None  # left, right, top, bottom
    motif_decorations: int | None  # None when the hint does not set decorations
    frame_width: int
    frame_height: int
    net_wm_state: tuple[str, ...]

    @property
    def undecorated(self) -> bool:
        """No frame drawn by the window manager, as it reports it, and the
        client asked for none."""
        no_extents = self.frame_extents is None or all(v == 0 for v in self.frame_extents)
        return no_extents and self.motif_decorations == 0


class X11:
    def __init__(self, name: str) -> None:
        self.display = display.Display(name)
        self.root = self.display.screen().root
        self._atoms: dict[str, int] = {}

    def close(self) -> None:
        self.display.close()

    def atom(self, name: str) -> int:
        if name not in self._atoms:
            self._atoms[name] = self.display.intern_atom(name)
        return self._atoms[name]

    def _prop(self, win, name: str, kind=X.AnyPropertyType):
        prop = win.get_full_property(self.atom(name), kind)
        return prop.value if prop is not None else None

    def _text(self, win) -> str:
        value = self._prop(win, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if value is None:
            value = self._prop(win, "WM_NAME")
        if value is None:
            return ""
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def _candidates(self):
        # Client windows are either children of the root (unmanaged or
        # withdrawn) or children of the window manager's frames.
        for top in self.root.query_tree().children:
            yield top, top
            try:
                children = top.query_tree().children
            except error.XError:
                continue
            for child in children:
                yield child, top

    def info(self, win, frame=None) -> WindowInfo | None:
        try:
            attrs = win.get_attributes()
            if attrs.override_redirect:
                return None
            pid_value = self._prop(win, "_NET_WM_PID", Xatom.CARDINAL)
            title = self._text(win)
            wm_class = win.get_wm_class()
            geom = win.get_geometry()
            pos = win.translate_coords(self.root, 0, 0)
            extents = self._prop(win, "_NET_FRAME_EXTENTS", Xatom.CARDINAL)
            motif = self._prop(win, "_MOTIF_WM_HINTS")
            states = self._prop(win, "_NET_WM_STATE", Xatom.ATOM)
            frame = frame if frame is not None else win
            fgeom = frame.get_geometry()
        except error.XError:
            return None
        decorations = None
        if motif is not None and len(motif) >= 3 and motif[0] & MWM_HINTS_DECORATIONS:
            decorations = int(motif[2])
        return WindowInfo(
            id=win.id,
            pid=int(pid_value[0]) if pid_value is not None and len(pid_value) else None,
            title=title,
            wm_class=tuple(wm_class) if wm_class else None,
            viewable=attrs.map_state == X.IsViewable,
            x=-pos.x,
            y=-pos.y,
            width=geom.width,
            height=geom.height,
            frame_extents=tuple(int(v) for v in extents) if extents is not None else None,
            motif_decorations=decorations,
            frame_width=fgeom.width,
            frame_height=fgeom.height,
            net_wm_state=tuple(self.display.get_atom_name(a) for a in (states or ())),
        )

    def windows(self, pid: int | None = None, title=None,
                wm_class: str | None = None) -> list[WindowInfo]:
        """The client's top-level windows: those that carry a title and are
        not override-redirect (menus, tooltips), mapped or not. `title` is
        the exact title, or a test of it."""
        found = []
        for win, frame in self._candidates():
            info = self.info(win, frame)
            if info is None or not info.title:
                continue
            if pid is not None and info.pid != pid:
                continue
            if title is not None and not (title(info.title) if callable(title) else info.title == title):
                continue
            if wm_class is not None and (info.wm_class is None or wm_class not in info.wm_class):
                continue
            found.append(info)
        return found

    def wait_window(self, timeout: float = 20.0, viewable: bool | None = True,
                    **match) -> WindowInfo:
        """The first matching window (viewable, unless told otherwise)."""
        deadline = time.monotonic() + timeout
        while True:
            for info in self.windows(**match):
                if viewable is None or info.viewable == viewable:
                    return info
            if time.monotonic() > deadline:
                raise AssertionError("no %s window %r within %.0f s; windows: %r" % (
                    "viewable" if viewable else "hidden" if viewable is False else "",
                    match, timeout, self.windows(pid=match.get("pid"))))
            time.sleep(0.1)

    def refresh(self, info: WindowInfo) -> WindowInfo | None:
        for current in self.windows(pid=info.pid):
            if current.id == info.id:
                return current
        return None

    def viewable(self, pid: int) -> list[WindowInfo]:
        return [w for w in self.windows(pid=pid) if w.viewable]

    def active_window(self) -> int | None:
        value = self._prop(self.root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
        return int(value[0]) if value is not None and len(value) and value[0] else None

    def close_window(self, info: WindowInfo) -> None:
        """Asks the window manager to close the window, as its close button
        or Alt+F4 would; it then sends the client WM_DELETE_WINDOW."""
        win = self.display.create_resource_object("window", info.id)
        ev = xevent.ClientMessage(
            window=win, client_type=self.atom("_NET_CLOSE_WINDOW"),
            data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        self.root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.display.flush()

    def delete_window(self, info: WindowInfo) -> None:
        """Sends WM_DELETE_WINDOW straight to the client."""
        win = self.display.create_resource_object("window", info.id)
        ev = xevent.ClientMessage(
            window=win, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        win.send_event(ev, event_mask=X.NoEventMask)
        self.display.flush()

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        """The colour on screen at (x, y), as red, green, blue."""
        image = self.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        blue, green, red = image.data[0], image.data[1], image.data[2]
        return red, green, blue

    def popups(self) -> list[tuple[int, int, int, int]]:
        """The mapped override-redirect windows (menus, tooltips) on the
        screen as x, y, width, height; GTK's helper windows, kept off the
        screen, are left out."""
        found = []
        for top in self.root.query_tree().children:
            try:
                attrs = top.get_attributes()
                if not attrs.override_redirect or attrs.map_state != X.IsViewable:
                    continue
                geom = top.get_geometry()
            except error.XError:
                continue
            if geom.width > 1 and geom.height > 1 and geom.x + geom.width > 0 and geom.y + geom.height > 0:
                found.append((geom.x, geom.y, geom.width, geom.height))
        return found

    def click(self, x: int, y: int, button: int = 1) -> None:
        """A real click at (x, y), through the XTEST extension."""
        from Xlib.ext import xtest
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()
        time.sleep(0.2)
        xtest.fake_input(self.display, X.ButtonPress, button)
        self.display.sync()
        time.sleep(0.1)
        xtest.fake_input(self.display, X.ButtonRelease, button)
        self.display.sync()

    def screen_size(self) -> tuple[int, int]:
        screen = self.display.screen()
        return screen.width_in_pixels, screen.height_in_pixels
