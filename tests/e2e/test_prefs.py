"""The three preferences the page sets (start minimized, close to tray, start
at logon), as the user's session sees them: the marker files, the XDG
autostart entry, and what the next close or the next start does."""

from __future__ import annotations

import shutil
import subprocess
import time
from pathlib import Path

import pytest
from gi.repository import GLib

from conftest import MAIN_TITLE

SETTLE_SECONDS = 1.5


def wait_until(predicate, timeout: float = 10.0, what: str = "condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s not reached within %.0f s" % (what, timeout))
        time.sleep(0.1)


def autostart_entry(desktop) -> Path:
    return (Path(desktop.env["XDG_CONFIG_HOME"]) / "autostart"
            / (desktop.settings.identifier + ".desktop"))


def read_entry(path: Path) -> GLib.KeyFile:
    entry = GLib.KeyFile()
    entry.load_from_file(str(path), GLib.KeyFileFlags.NONE)
    return entry


def launched_argv(path: Path) -> list[str]:
    """The command a session starts for the entry: the Exec string with its
    field codes expanded ("%%" is the only one the entry may hold), split by
    the shell quoting rules, as GLib's launcher does."""
    command = read_entry(path).get_string("Desktop Entry", "Exec")
    assert "%" not in command.replace("%%", ""), command
    ok, argv = GLib.shell_parse_argv(command.replace("%%", "%"))
    assert ok
    return argv


def marker_content(desktop, name: str) -> bytes | None:
    path = desktop.data_dir / name
    return path.read_bytes() if path.is_file() else None


def start_shown(desktop, hub, x11, *args, after=None):
    client = desktop.start(*args)
    page = hub.wait_page("main", after=after)
    assert page.wait_velna(), "window.velna never appeared in the main page"
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    return client, page, win


def test_first_start_by_hand_registers_autostart_and_shows_window(desktop, hub, x11, settings):
    client, _, win = start_shown(desktop, hub, x11)
    assert win.viewable

    entry = autostart_entry(desktop)
    wait_until(entry.is_file, what="the autostart entry")
    assert launched_argv(entry) == [str(settings.binary.resolve()), "--minimized"]
    keys = read_entry(entry)
    assert keys.get_string("Desktop Entry", "Type") == "Application"
    assert "Hidden" not in keys.get_keys("Desktop Entry")[0]
    # Reading the markers and registering at logon create no data folder.
    assert not desktop.data_dir.exists()
    assert client.alive()


def test_autostart_entry_starts_the_program_hidden_at_logon(desktop, hub, x11, settings, tmp_path):
    # A folder name that needs every kind of quoting in the Exec line. (Not
    # "%": GLib looks for the program before it expands "%%", so no path
    # with a "%" can be started from a desktop entry it loads.)
    odd = tmp_path / "Velna \"Chat\" $HOME `x` \\ it's"
    odd.mkdir()
    binary = odd / "velna-chat"
    shutil.copy2(settings.binary, binary)

    client = subprocess.Popen([str(binary)], env=desktop.env, cwd=desktop.env["HOME"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        page = hub.wait_page("main")
        entry = autostart_entry(desktop)
        wait_until(lambda: entry.is_file() and launched_argv(entry)[0] == str(binary),
                   what="the autostart entry of the copied program")
        assert launched_argv(entry) == [str(binary), "--minimized"]
        client.terminate()
        client.wait(10)

        # What the session does at logon.
        subprocess.run(["gio", "launch", str(entry)], env=desktop.env, check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        logon_page = hub.wait_page("main", after=page)
        assert logon_page.wait_velna()
        time.sleep(SETTLE_SECONDS)
        windows = x11.windows(title=MAIN_TITLE)
        assert windows, "the program started from the entry has no main window"
        assert not any(w.viewable for w in windows), "a start at logon leaves the window hidden"
    finally:
        if client.poll() is None:
            client.kill()
            client.wait(5)


def test_set_autostart_false_removes_entry_and_next_start_leaves_it_absent(desktop, hub, x11):
    client, page, _ = start_shown(desktop, hub, x11)
    entry = autostart_entry(desktop)
    wait_until(entry.is_file, what="the autostart entry")

    assert page.emit("velna://set-autostart", {"enabled": False}).ok
    wait_until(lambda: marker_content(desktop, ".autostart-disabled") == b"1",
               what="the .autostart-disabled marker")
    assert not entry.exists()

    client.stop()
    client, page, _ = start_shown(desktop, hub, x11, after=page)
    time.sleep(SETTLE_SECONDS)
    assert not entry.exists(), "the next start registered again"

    # Switching it back on registers at once and drops the marker.
    assert page.emit("velna://set-autostart", {"enabled": True}).ok
    wait_until(entry.is_file, what="the autostart entry")
    wait_until(lambda: marker_content(desktop, ".autostart-disabled") is None,
               what="the marker's removal")


def test_set_autostart_payload_that_is_not_false_switches_it_on(desktop, hub, x11):
    desktop.add_marker(".autostart-disabled")
    client, page, _ = start_shown(desktop, hub, x11)
    entry = autostart_entry(desktop)
    time.sleep(SETTLE_SECONDS)
    assert not entry.exists()

    assert page.emit("velna://set-autostart", {"enabled": "false"}).ok
    wait_until(entry.is_file, what="the autostart entry")
    # The marker goes after the registration: it is waited for too.
    wait_until(lambda: marker_content(desktop, ".autostart-disabled") is None,
               what="the marker's removal")


OTHER_EXEC = "/usr/bin/true --from-the-user"


@pytest.mark.parametrize("existing, rewritten", [
    pytest.param(None, True, id="removed-from-outside"),
    pytest.param("[Desktop Entry]\nType=Application\nName=X\nExec=%s\nHidden=true\n" % OTHER_EXEC,
                 True, id="hidden"),
    pytest.param("this is not a desktop entry [\n\x01", True, id="unreadable"),
    pytest.param("[Desktop Entry]\nType=Application\nName=X\nExec=%s\nHidden=false\n" % OTHER_EXEC,
                 False, id="present"),
])
def test_start_registers_again_unless_an_entry_is_in_effect(desktop, hub, x11, settings,
                                                              existing, rewritten):
    entry = autostart_entry(desktop)
    entry.parent.mkdir(parents=True, exist_ok=True)
    if existing is not None:
        entry.write_text(existing)
    start_shown(desktop, hub, x11)
    if rewritten:
        wait_until(lambda: entry.is_file() and "Hidden" not in entry.read_text(),
                   what="the rewritten entry")
        assert launched_argv(entry) == [str(settings.binary.resolve()), "--minimized"]
    else:
        time.sleep(SETTLE_SECONDS)
        assert entry.read_text() == existing, "an entry in effect is left as it is"


@pytest.mark.parametrize("payload, quits", [
    pytest.param({"enabled": False}, True, id="false"),
    pytest.param({"enabled": "false"}, False, id="string-false"),
    pytest.param(None, False, id="null"),
])
def test_set_close_to_tray_decides_the_very_next_close(desktop, hub, x11, payload, quits):
    client, page, win = start_shown(desktop, hub, x11)
    assert page.emit("velna://set-close-to-tray", payload).ok
    # The handler creates the data folder after it has set the flag.
    wait_until(desktop.data_dir.is_dir, what="the data folder")
    if quits:
        wait_until(lambda: marker_content(desktop, ".close-quit") == b"1", what="the .close-quit marker")

    x11.close_window(win)
    if quits:
        assert client.wait_exit(20) == 0
    else:
        x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
        time.sleep(SETTLE_SECONDS)
        assert client.alive()
        assert marker_content(desktop, ".close-quit") is None


def test_set_close_to_tray_true_removes_marker_and_close_hides(desktop, hub, x11):
    desktop.add_marker(".close-quit")
    client, page, win = start_shown(desktop, hub, x11)
    assert page.emit("velna://set-close-to-tray", {"enabled": True}).ok
    wait_until(lambda: marker_content(desktop, ".close-quit") is None, what="the marker's removal")
    x11.close_window(win)
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
    assert client.alive()


def test_set_start_minimized_false_makes_next_minimized_start_show_window(desktop, hub, x11):
    client, page, _ = start_shown(desktop, hub, x11)
    assert page.emit("velna://set-start-minimized", {"enabled": False}).ok
    wait_until(lambda: marker_content(desktop, ".start-foreground") == b"1",
               what="the .start-foreground marker")
    client.stop()

    client, page, win = start_shown(desktop, hub, x11, "--minimized", after=page)
    assert win.viewable

    # Back on: the following start at logon stays in the tray.
    assert page.emit("velna://set-start-minimized", {"enabled": True}).ok
    wait_until(lambda: marker_content(desktop, ".start-foreground") is None,
               what="the marker's removal")
    client.stop()
    client = desktop.start("--minimized")
    hub.wait_page("main", after=page)
    time.sleep(SETTLE_SECONDS)
    assert x11.viewable(client.pid) == []
