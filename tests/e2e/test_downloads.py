"""Downloads: a page saves a file only when the user clicked for it, and
only where the user says in a save dialog."""

from __future__ import annotations

import time
from pathlib import Path

from Xlib import X, XK
from Xlib.ext import xtest

from conftest import MAIN_TITLE
from test_windows import click_at, start_client, wait_until

SAVE_TITLE = "Enregistrer le fichier"
SETTLE_SECONDS = 3.0


def saved_files(desktop, name: str) -> list[Path]:
    return [p for p in desktop.home.rglob(name) if p.is_file()]


def text_of(path: Path) -> str:
    try:
        return path.read_text()
    except OSError:  # gone between the listing and the read
        return ""


def press_return(x11) -> None:
    code = x11.display.keysym_to_keycode(XK.string_to_keysym("Return"))
    xtest.fake_input(x11.display, X.KeyPress, code)
    x11.display.sync()
    xtest.fake_input(x11.display, X.KeyRelease, code)
    x11.display.sync()


def test_a_download_the_page_starts_alone_saves_nothing(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    res = main.result(main.send("downloadByScript", url="/__test/download/sans-clic.txt"))
    assert res.ok, res.error
    time.sleep(SETTLE_SECONDS)
    assert x11.windows(pid=client.pid, title=SAVE_TITLE) == []
    assert saved_files(desktop, "sans-clic.txt") == []
    assert client.alive()


def test_a_download_from_a_frame_of_another_origin_saves_nothing(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    res = main.add_iframe(desktop.servers.other_origin + "/__test/download/du-cadre.txt")
    assert res.ok, res.error
    time.sleep(SETTLE_SECONDS)
    assert x11.windows(pid=client.pid, title=SAVE_TITLE) == []
    assert saved_files(desktop, "du-cadre.txt") == []


def test_a_users_click_opens_a_save_dialog_with_the_suggested_name(desktop, hub, x11):
    client, main, main_win = start_client(desktop, hub, x11)
    res = main.result(main.send("armDownload", url="/__test/download/rapport.txt"))
    assert res.ok, res.error
    click_at(x11, main_win.x + main_win.width // 2, main_win.y + main_win.height // 2)
    dialog = x11.wait_window(pid=client.pid, title=SAVE_TITLE, timeout=30)
    assert saved_files(desktop, "rapport.txt") == [], "saved before the user chose where"
    assert wait_until(lambda: x11.active_window() == dialog.id), "the save dialog has no focus"
    # The name field holds the server's name; accepting saves it there.
    press_return(x11)
    # The file appears under its name before the download has written it:
    # wait for what it holds, not only for its name.
    content = "contenu de rapport.txt\n"
    files = wait_until(lambda: [p for p in saved_files(desktop, "rapport.txt") if text_of(p) == content],
                       timeout=20)
    assert files, "nothing was saved whole: %r" % [(p, text_of(p)) for p in saved_files(desktop, "rapport.txt")]
    assert client.alive()
    assert x11.windows(pid=client.pid, title=MAIN_TITLE)
