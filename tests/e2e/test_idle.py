"""The user's idle time: where the Linux backend reads it from (GNOME's idle
monitor, the freedesktop screen saver, the X server), and the presence
events the client sends the pages.

The sources are asked once by idle_probe (built beside the client in
tests/shell), on the test's display and private session bus; the bus
services are stand-ins served by this file."""

from __future__ import annotations

import json
import subprocess
import sys
import time
from pathlib import Path

import pytest
from desktop import Process
from Xlib import X
from Xlib.ext import xtest


MUTTER = {"name": "org.gnome.Mutter.IdleMonitor", "path": "/org/gnome/Mutter/IdleMonitor/Core",
          "interface": "org.gnome.Mutter.IdleMonitor", "method": "GetIdletime", "type": "t"}
SCREENSAVER = {"name": "org.freedesktop.ScreenSaver", "path": "/org/freedesktop/ScreenSaver",
               "interface": "org.freedesktop.ScreenSaver", "method": "GetSessionIdleTime", "type": "u"}

# A stand-in for desktop services on the session bus. Each spec names a bus
# name, an object and a method answering one unsigned integer, read afresh
# from `answer_file` at every call ("error" makes the call fail); a spec with
# "object": false owns the name and exports nothing, and "also" lists other
# names the same connection owns.
SERVICE_SCRIPT = r"""
import json, sys
from gi.repository import Gio, GLib

specs = json.loads(sys.argv[1])
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

def handler_for(spec):
    def handle(connection, sender, path, interface, method, parameters, invocation):
        try:
            with open(spec["answer_file"]) as f:
                text = f.read().strip()
        except OSError:
            text = "error"
        if text == "error":
            invocation.return_dbus_error("org.example.Test.Failed", "this source fails")
        else:
            invocation.return_value(GLib.Variant("(%s)" % spec["type"], (int(text),)))
    return handle

for spec in specs:
    if spec.get("object", True):
        xml = ('<node><interface name="%s"><method name="%s"><arg type="%s" direction="out"/>'
               '</method></interface></node>' % (spec["interface"], spec["method"], spec["type"]))
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(spec["path"], info, handler_for(spec), None, None)
    for name in [spec["name"]] + spec.get("also", []):
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (name, 4)),
                              GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "could not own " + name
print("ready", flush=True)
GLib.MainLoop().run()
"""


class BusServices:
    """Stand-in services on the desktop's private bus, with answers the test
    can change between calls."""

    def __init__(self, desktop, workdir: Path, specs: list[dict]) -> None:
        self.files = {}
        full = []
        for n, spec in enumerate(specs):
            answer = workdir / ("answer-%d" % n)
            self.files[spec["name"]] = answer
            full.append(dict(spec, answer_file=str(answer)))
        for spec in specs:
            self.answer(spec["name"], spec.get("answer", "error"))
        self.process = subprocess.Popen([sys.executable, "-c", SERVICE_SCRIPT, json.dumps(full)],
                                        env=desktop.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        line = self.process.stdout.readline().decode("utf-8", "replace").strip()
        if line != "ready":
            self.stop()
            raise RuntimeError("the stand-in services did not start: %s %s"
                               % (line, self.process.stdout.read().decode("utf-8", "replace")))

    def answer(self, name: str, value) -> None:
        path = self.files[name]
        path.with_suffix(".tmp").write_text(str(value))
        path.with_suffix(".tmp").replace(path)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(5)


@pytest.fixture
def services(desktop, tmp_path):
    started = []

    def start(*specs: dict) -> BusServices:
        s = BusServices(desktop, tmp_path, list(specs))
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


@pytest.fixture
def idle_probe(settings) -> Path:
    probe = settings.binary.resolve().parent / "idle_probe"
    if not probe.is_file():
        pytest.fail("no %s: build the tests with the client" % probe, pytrace=False)
    return probe


def probe(idle_probe: Path, desktop) -> tuple[str, str]:
    out = subprocess.run([str(idle_probe)], env=desktop.env, capture_output=True, timeout=30)
    source, _, value = out.stdout.decode("utf-8", "replace").strip().partition(" ")
    assert (out.returncode == 0) == (source != "error"), out
    return source, value


def send_input(x11) -> None:
    """A pointer move through XTEST, as a real device would report it."""
    width, height = x11.screen_size()
    pointer = x11.root.query_pointer()
    x = (pointer.root_x + 37) % width
    xtest.fake_input(x11.display, X.MotionNotify, x=x, y=height // 2)
    x11.display.sync()


def test_x11_source_follows_input_sent_with_xtest(desktop, x11, idle_probe):
    # Nothing on the private bus: the X server is the only source.
    send_input(x11)
    source, value = probe(idle_probe, desktop)
    assert source == "x11"
    assert int(value) < 1500, "idle right after input"

    time.sleep(2.5)
    source, value = probe(idle_probe, desktop)
    assert source == "x11"
    assert int(value) >= 2000, "the idle time grows without input"

    send_input(x11)
    assert int(probe(idle_probe, desktop)[1]) < 1500


def _spec(base: dict, answer, **extra) -> dict:
    return dict(base, answer=answer, **extra)


# KDE's screen locker owns this name beside org.freedesktop.ScreenSaver and
# answers GetSessionIdleTime in milliseconds.
KDE = ["org.kde.screensaver"]


@pytest.mark.parametrize("specs, expected", [
    pytest.param([_spec(MUTTER, 123456), _spec(SCREENSAVER, 654321, also=KDE)], ("mutter", "123456"),
                 id="mutter-first"),
    pytest.param([_spec(MUTTER, 2 ** 40)], ("mutter", str(2 ** 40)), id="mutter-64-bit"),
    pytest.param([_spec(SCREENSAVER, 654321, also=KDE)], ("screensaver", "654321"),
                 id="kde-screensaver-second"),
    pytest.param([_spec(MUTTER, 1, object=False), _spec(SCREENSAVER, 777, also=KDE)],
                 ("screensaver", "777"), id="mutter-name-without-monitor"),
    pytest.param([_spec(MUTTER, "error"), _spec(SCREENSAVER, 777, also=KDE)], ("error", None),
                 id="failing-mutter-fails-the-sample"),
    pytest.param([_spec(SCREENSAVER, "error", also=KDE)], ("error", None),
                 id="failing-kde-screensaver-fails-the-sample"),
    # A screen saver of the GNOME lineage: 900 is 15 minutes in its seconds,
    # which read as milliseconds would never make the user away.
    pytest.param([_spec(SCREENSAVER, 900)], ("x11", None), id="screensaver-of-unknown-unit-leaves-it-to-x11"),
    pytest.param([_spec(SCREENSAVER, "error")], ("x11", None),
                 id="failing-screensaver-of-unknown-unit-leaves-it-to-x11"),
])
def test_bus_sources_come_before_x11_in_order(desktop, services, idle_probe, specs, expected):
    services(*specs)
    source, value = probe(idle_probe, desktop)
    assert source == expected[0], value
    if expected[1] is not None:
        assert value == expected[1]


def test_idle_at_start_is_reported_away_at_first_sample_then_active(desktop, hub, services):
    """One sample every 30 s: this test takes about a minute."""
    bus = services(_spec(MUTTER, 3600000))
    started = time.monotonic()
    client = desktop.start()
    page = hub.wait_page("main")
    assert page.wait_velna()
    for name in ("velna://idle-away", "velna://idle-active"):
        assert page.listen(name).ok

    away = page.wait_event("velna://idle-away", timeout=50)
    assert away["payload"] is None
    assert away["received"] - started > 25, "the first sample comes 30 s after the watch starts"
    assert page.events("velna://idle-active") == []

    bus.answer(MUTTER["name"], 4200)
    active = page.wait_event("velna://idle-active", timeout=45)
    assert active["payload"] is None
    assert len(page.events("velna://idle-away")) == 1
    assert client.alive()



def _bus_call(desktop, name: str, path: str, interface: str, method: str, *args: str) -> str:
    out = subprocess.run(["gdbus", "call", "--address", desktop.bus.address, "--dest", name,
                          "--object-path", path, "--method", interface + "." + method, *args],
                         capture_output=True, text=True, timeout=15)
    return (out.stdout or out.stderr).strip()


def _owned(desktop, name: str) -> bool:
    return _bus_call(desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "NameHasOwner", name) == "(true,)"


# The screen savers Debian 12 ships, each run as in its own session: its
# command and the bus name it takes. (xfce4-screensaver is not in Debian 12.)
REAL_SCREENSAVERS = [
    pytest.param(["mate-screensaver", "--no-daemon"], "org.mate.ScreenSaver", id="mate-screensaver"),
    pytest.param(["gnome-screensaver", "--no-daemon"], "org.gnome.ScreenSaver", id="gnome-screensaver"),
    pytest.param(["cinnamon-screensaver"], "org.cinnamon.ScreenSaver", id="cinnamon-screensaver"),
]


@pytest.mark.parametrize("command, own_name", REAL_SCREENSAVERS)
def test_idle_time_is_in_milliseconds_beside_each_real_screensaver(desktop, x11, idle_probe, command,
                                                                    own_name):
    import shutil
    if shutil.which(command[0]) is None:
        pytest.fail("%s is missing: run scripts/deps" % command[0], pytrace=False)
    daemon = Process(command, dict(desktop.env), desktop.workdir / (command[0] + ".log"))
    try:
        deadline = time.monotonic() + 60
        while not _owned(desktop, own_name) and time.monotonic() < deadline:
            assert daemon.alive(), daemon.output()[-3000:]
            time.sleep(0.2)
        assert _owned(desktop, own_name), daemon.output()[-3000:]
        # What the daemon answers to the call the idle watch knows, on the
        # freedesktop name and on its own, for the record.
        path = "/" + own_name.replace(".", "/")
        print("%s: org.freedesktop.ScreenSaver owned: %s; GetSessionIdleTime on %s: %s" % (
            command[0], _owned(desktop, "org.freedesktop.ScreenSaver"), own_name,
            _bus_call(desktop, own_name, path, own_name, "GetSessionIdleTime")))

        send_input(x11)
        time.sleep(2.5)
        source, value = probe(idle_probe, desktop)
        assert source in ("x11", "screensaver"), (source, value)
        # 2.5 s without input: milliseconds, whichever source answered.
        assert 2000 <= int(value) < 60000, (source, value)
        if source == "screensaver":
            assert _owned(desktop, "org.kde.screensaver")
        send_input(x11)
        assert int(probe(idle_probe, desktop)[1]) < 1500
    finally:
        daemon.stop()
