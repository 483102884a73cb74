"""The keys of a desktop window: Ctrl + Q quits, Ctrl + W closes as the
close command does, Ctrl + plus, minus, 0 and Ctrl + wheel zoom the page
(the main window's zoom is kept for the next start); every other key is the
page's."""

from __future__ import annotations

import time

from Xlib import X, XK
from Xlib.ext import xtest

from conftest import MAIN_TITLE
from test_windows import emit, start_client, wait_until

ZOOM_FILE = ".main-zoom"
SETTLE_SECONDS = 2.0
# The task window's title until its page gives its own (the test pages do).
TASK_TITLES = ("VELNA \u2014 T\u00e2che T42", "e2e task")


def is_task_title(title: str) -> bool:
    return title in TASK_TITLES


def keycode(x11, name: str) -> int:
    code = x11.display.keysym_to_keycode(XK.string_to_keysym(name))
    assert code, name
    return code


def press(x11, *names: str) -> None:
    """Presses the keys in order, as a chord, then lets them go in reverse."""
    d = x11.display
    codes = [keycode(x11, n) for n in names]
    for code in codes:
        xtest.fake_input(d, X.KeyPress, code)
        d.sync()
    for code in reversed(codes):
        xtest.fake_input(d, X.KeyRelease, code)
        d.sync()
    time.sleep(0.1)


def ctrl_wheel(x11, win, button: int) -> None:
    """One notch of the wheel over the window (4 up, 5 down), Ctrl held."""
    d = x11.display
    xtest.fake_input(d, X.MotionNotify, x=win.x + win.width // 2, y=win.y + win.height // 2)
    d.sync()
    time.sleep(0.1)
    ctrl = keycode(x11, "Control_L")
    xtest.fake_input(d, X.KeyPress, ctrl)
    d.sync()
    xtest.fake_input(d, X.ButtonPress, button)
    d.sync()
    xtest.fake_input(d, X.ButtonRelease, button)
    d.sync()
    xtest.fake_input(d, X.KeyRelease, ctrl)
    d.sync()
    time.sleep(0.1)


def run(page, code: str):
    res = page.result(page.send("run", code=code))
    assert res.ok, res.error
    return res.value


def css_width(page) -> int:
    # Zoomed, the same window holds fewer CSS pixels.
    return run(page, "return window.innerWidth;")


def wait_zoom(page, base_width: int, level: float) -> bool:
    expected = base_width / level
    return wait_until(lambda: abs(css_width(page) - expected) <= 2, timeout=10)


def kept_zoom(desktop) -> str | None:
    path = desktop.data_dir / ZOOM_FILE
    return path.read_text() if path.exists() else None


def test_ctrl_q_ends_the_program_with_status_zero(desktop, hub, x11):
    client, _, _ = start_client(desktop, hub, x11)
    press(x11, "Control_L", "q")
    assert client.wait_exit(20) == 0, "Ctrl + Q did not end the program with status 0"


def test_ctrl_w_hides_the_main_window_and_closes_a_task_window(desktop, hub, x11):
    client, main, win = start_client(desktop, hub, x11)
    press(x11, "Control_L", "w")
    assert wait_until(lambda: not any(w.viewable for w in x11.windows(pid=client.pid, title=MAIN_TITLE))), \
        "Ctrl + W did not hide the main window"
    assert client.alive(), "Ctrl + W ended the program instead of closing to the tray"

    # The hidden page still runs; the task window it opens closes for good.
    emit(main, "velna://open-task", {"taskId": 42})
    task = x11.wait_window(pid=client.pid, title=is_task_title)
    assert wait_until(lambda: x11.active_window() == task.id), "the task window has no focus"
    press(x11, "Control_L", "w")
    assert wait_until(lambda: not x11.windows(pid=client.pid, title=is_task_title)), \
        "Ctrl + W did not close the task window"
    time.sleep(SETTLE_SECONDS)
    assert client.alive()


def test_zoom_keys_and_wheel_zoom_the_main_page_and_the_level_survives_a_restart(desktop, hub, x11):
    client, main, win = start_client(desktop, hub, x11)
    base = css_width(main)
    # The page hears the keys down; the zoom keys are the window's.
    run(main, "window.__keys = []; document.addEventListener('keydown', function (e) {"
              " if (['Control', 'Shift'].indexOf(e.key) < 0)"
              " window.__keys.push((e.ctrlKey ? 'C-' : '') + e.key); }, true); return true;")

    steps = [
        (("Control_L", "KP_Add"), 1.1),
        (("Control_L", "Shift_L", "equal"), 1.2),  # Ctrl + "+" typed with Shift
        (("Control_L", "minus"), 1.1),
        (("Control_L", "KP_Subtract"), 1.0),
        (("Control_L", "minus"), 0.9),
        (("Control_L", "0"), 1.0),
        (("Control_L", "equal"), 1.1),
    ]
    for keys, level in steps:
        press(x11, *keys)
        assert wait_zoom(main, base, level), "%s: not at %s (width %s of %s)" % (keys, level, css_width(main), base)
        assert wait_until(lambda: kept_zoom(desktop) == ("%g" % level)), \
            "%s: kept %r" % (keys, kept_zoom(desktop))
    ctrl_wheel(x11, win, 4)
    assert wait_zoom(main, base, 1.2), "Ctrl + wheel up did not zoom in"
    ctrl_wheel(x11, win, 5)
    ctrl_wheel(x11, win, 5)
    assert wait_zoom(main, base, 1.0), "Ctrl + wheel down did not zoom out"
    press(x11, "Control_L", "KP_Add")
    press(x11, "Control_L", "KP_Add")
    assert wait_zoom(main, base, 1.2)
    assert wait_until(lambda: kept_zoom(desktop) == "1.2")

    # Every other key still reaches the page, Ctrl + a letter included.
    press(x11, "a")
    press(x11, "Control_L", "k")
    assert wait_until(lambda: run(main, "return window.__keys;") == ["a", "C-k"]), \
        run(main, "return window.__keys;")

    press(x11, "Control_L", "q")
    assert client.wait_exit(20) == 0

    # The next start opens at the kept level.
    client = desktop.start()
    main = hub.wait_page("main", after=main)
    assert main.wait_velna()
    assert wait_zoom(main, base, 1.2), "the zoom was not kept (width %s of %s)" % (css_width(main), base)


def test_a_corrupt_kept_zoom_is_ignored(desktop, hub, x11):
    desktop.data_dir.mkdir(parents=True, exist_ok=True)
    (desktop.data_dir / ZOOM_FILE).write_text("2.0; rm -rf /")
    client, main, _ = start_client(desktop, hub, x11)
    width = css_width(main)
    assert abs(width - 1200) <= 2, "a corrupt zoom file changed the zoom (width %s)" % width


def test_a_task_window_zooms_on_its_own_and_the_main_level_is_untouched(desktop, hub, x11):
    client, main, _ = start_client(desktop, hub, x11)
    emit(main, "velna://open-task", {"taskId": 42})
    task_win = x11.wait_window(pid=client.pid, title=is_task_title)
    task = hub.wait_page("task")
    assert task.wait_velna()
    assert wait_until(lambda: x11.active_window() == task_win.id), "the task window has no focus"
    base = css_width(task)
    press(x11, "Control_L", "KP_Add")
    assert wait_zoom(task, base, 1.1), "Ctrl + plus did not zoom the task page"
    ctrl_wheel(x11, task_win, 4)
    assert wait_zoom(task, base, 1.2), "Ctrl + wheel did not zoom the task page"
    assert css_width(main) == 1200
    assert kept_zoom(desktop) is None, "a detail window's zoom was kept as the main window's"
