"""Start-up, the main window's visibility, closing, quitting and a second
launch, as a user sees them on the X server."""

from __future__ import annotations

import time
from pathlib import Path

import pytest

from conftest import MAIN_TITLE

# How long a window that should stay hidden is given to appear wrongly.
SETTLE_SECONDS = 1.5


def wait_hidden(x11, client, timeout: float = 10.0):
    return x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False, timeout=timeout)


def hide_by_closing(x11, client):
    """Closes the main window as a user would; with close-to-tray on (no
    marker), it is hidden, not destroyed."""
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    x11.close_window(win)
    return wait_hidden(x11, client)


def wait_active(x11, window_id: int, timeout: float = 5.0) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if x11.active_window() == window_id:
            return True
        time.sleep(0.1)
    return False


START_CASES = [
    pytest.param([], [], True, id="by-hand"),
    pytest.param(["--minimized"], [], False, id="minimized"),
    pytest.param(["--minimized"], [".start-foreground"], True, id="minimized-start-foreground"),
    pytest.param(["--verbose", "--minimized"], [], False, id="minimized-anywhere-in-arguments"),
    pytest.param(["--Minimized"], [], True, id="other-case-is-another-argument"),
    pytest.param(["--minimized=yes"], [], True, id="longer-argument-is-another-argument"),
    pytest.param([], [".close-quit"], True, id="by-hand-other-markers"),
]


@pytest.mark.parametrize("args, markers, visible", START_CASES)
def test_start_shows_main_window_unless_started_minimized(desktop, hub, x11, args, markers,
                                                          visible):
    for marker in markers:
        desktop.add_marker(marker)
    client = desktop.start(*args)

    page = hub.wait_page("main")
    assert page.location == desktop.main_url
    assert page.loaded["isTop"]
    assert page.wait_velna(), "window.velna never appeared in the main page"

    if visible:
        win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
        assert (win.width, win.height) == (1200, 800)
        assert win.undecorated, win
        assert (win.frame_width, win.frame_height) == (1200, 800), "the window manager drew a frame"
        time.sleep(SETTLE_SECONDS)
        others = [w for w in x11.viewable(client.pid) if w.id != win.id]
        assert others == [], "only the main window is shown at start"
    else:
        time.sleep(SETTLE_SECONDS)
        assert x11.viewable(client.pid) == []
    assert client.alive()


def test_hidden_main_window_still_runs_its_page(desktop, hub, x11):
    client = desktop.start("--minimized")
    page = hub.wait_page("main")
    assert page.wait_velna()
    assert page.listen("e2e:ping").ok
    assert page.emit("e2e:ping", "hidden").ok
    assert page.wait_event("e2e:ping")["payload"] == "hidden"
    assert x11.viewable(client.pid) == []


def test_second_start_exits_and_raises_hidden_main_window(desktop, hub, x11):
    first = desktop.start()
    hub.wait_page("main")
    hide_by_closing(x11, first)
    assert first.alive()

    second = desktop.start()
    assert second.wait_exit(20) == 0

    win = x11.wait_window(pid=first.pid, title=MAIN_TITLE, timeout=10)
    assert wait_active(x11, win.id), "the raised main window did not get the focus"
    assert first.alive()
    assert len(hub.loaded_pages("main")) == 1, "the second process must not load a page"


def test_second_start_minimized_changes_nothing(desktop, hub, x11):
    first = desktop.start()
    hub.wait_page("main")
    hide_by_closing(x11, first)

    second = desktop.start("--minimized")
    assert second.wait_exit(20) == 0
    time.sleep(SETTLE_SECONDS)
    assert x11.viewable(first.pid) == []
    assert first.alive()


@pytest.mark.parametrize("arg, first_line", [
    ("--version", "VELNA Chat 1.0.11"),
    ("--help", "Utilisation : velna-chat [--minimized | --version | --help]"),
])
def test_version_and_help_answer_without_reaching_the_running_instance(desktop, hub, x11, arg,
                                                                       first_line):
    first = desktop.start("--minimized")
    page = hub.wait_page("main")
    assert page.wait_velna()

    second = desktop.start(arg)
    assert second.wait_exit(20) == 0
    assert second.output().splitlines()[0] == first_line
    time.sleep(SETTLE_SECONDS)
    assert x11.viewable(first.pid) == [], "the running instance was not raised"
    assert len(hub.loaded_pages("main")) == 1
    assert first.alive()


def test_second_start_while_shown_keeps_one_process(desktop, hub, x11):
    first = desktop.start()
    hub.wait_page("main")
    win = x11.wait_window(pid=first.pid, title=MAIN_TITLE)

    second = desktop.start("--anything")
    assert second.wait_exit(20) == 0
    assert x11.refresh(win).viewable
    assert first.alive()


@pytest.mark.parametrize("args, payload", [
    pytest.param([], None, id="shown-null"),
    pytest.param(["--minimized"], {"ignored": True}, id="hidden-object"),
    pytest.param([], "any text", id="shown-string"),
])
def test_quit_app_event_ends_program_with_status_0(desktop, hub, args, payload):
    client = desktop.start(*args)
    page = hub.wait_page("main")
    assert page.wait_velna()
    page.emit_nowait("velna://quit-app", payload)
    assert client.wait_exit(20) == 0


def test_closing_main_window_hides_it_and_keeps_page_running(desktop, hub, x11):
    client = desktop.start()
    page = hub.wait_page("main")
    hide_by_closing(x11, client)
    time.sleep(SETTLE_SECONDS)
    assert client.alive()
    assert x11.viewable(client.pid) == []
    # The page is the same document and still answers.
    assert page.state()["location"] == desktop.main_url
    assert len(hub.loaded_pages("main")) == 1


def test_closing_main_window_with_close_quit_marker_ends_program(desktop, hub, x11):
    desktop.add_marker(".close-quit")
    client = desktop.start()
    hub.wait_page("main")
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    x11.close_window(win)
    assert client.wait_exit(20) == 0


def test_main_window_close_command_from_page_hides_it(desktop, hub, x11):
    client = desktop.start()
    page = hub.wait_page("main")
    x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    res = page.call("window.close")
    assert res.ok, res.error
    wait_hidden(x11, client)
    time.sleep(SETTLE_SECONDS)
    assert client.alive()


def test_second_start_during_a_long_setup_hands_over_and_exits_0(desktop, hub, x11, settings):
    # The first process's setup is held for as long as the test likes, the
    # way a loaded session at logon holds it: the X server answers nobody
    # but the test (a server grab), so the first process waits in its
    # display's start-up, alive, its main loop not running.
    socket = Path(desktop.env["XDG_RUNTIME_DIR"]) / settings.identifier / "instance.sock"
    x11.display.grab_server()
    x11.display.sync()
    try:
        first = desktop.start("--minimized")
        deadline = time.monotonic() + 30
        while not socket.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert socket.exists(), "the first process never claimed the instance"
        time.sleep(SETTLE_SECONDS)
        second = desktop.start()
        status = second.wait_exit(30)
        assert status == 0, "the second start ended with %r:\n%s" % (status, second.output())
        assert first.alive()
        assert hub.loaded_pages("main") == [], "the first process was not held"
    finally:
        x11.display.ungrab_server()
        x11.display.sync()
    # Once its setup is done, the first process acts on the hand-over: a
    # start by hand shows the window of a program started at logon.
    x11.wait_window(pid=first.pid, title=MAIN_TITLE, viewable=True, timeout=60)
