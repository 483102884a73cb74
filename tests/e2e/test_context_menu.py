"""The web views' context menu and the spelling of the pages' text fields:
editing and spelling items, a link's and an image's own items, nothing that
navigates or reloads. The client built for the tests writes each menu it
shows to its runtime folder, one label a line ("-" a separator)."""

from __future__ import annotations

import time
from pathlib import Path

from Xlib import X
from Xlib.ext import xtest

from test_window_keys import keycode, press, run
from test_windows import opened, start_client, url_handler, wait_until  # noqa: F401 (fixture)

LINK = "https://example.com/fiche?x=1"
# A 1 x 1 red PNG, stretched to a square the pointer can find.
RED_PNG = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC")

PAGE = """
document.body.innerHTML = '';
var style = document.createElement('style');
style.textContent = '#lien,#image,#saisie,#vide{position:fixed;left:20px;margin:0;font:28px sans-serif}'
  + '#lien{top:20px}#image{top:90px;width:120px;height:120px}'
  + '#saisie{top:240px;width:600px;height:120px;padding:4px;border:1px solid #888}'
  + '#vide{top:420px;width:300px;height:100px}';
document.head.appendChild(style);
var a = document.createElement('a'); a.id = 'lien'; a.href = %r; a.textContent = 'une fiche';
var img = document.createElement('img'); img.id = 'image'; img.src = %r;
var t = document.createElement('textarea'); t.id = 'saisie'; t.spellcheck = true;
var v = document.createElement('div'); v.id = 'vide';
[a, img, t, v].forEach(function (e) { document.body.appendChild(e); });
return true;
""" % (LINK, RED_PNG)

# What a chat's menu never holds, as the engine words it (without its
# mnemonics, in lower case).
FORBIDDEN = {"back", "forward", "stop", "reload", "open link", "open link in new window",
             "download linked file", "open image in new window", "download image",
             "copy image address", "copy link", "inspect element", "inspecter l'élément"}


def menu_file(desktop) -> Path:
    return Path(desktop.env["XDG_RUNTIME_DIR"]) / "velna-context-menu.txt"


def element_point(page, win, element: str, dx: int = 10, dy: int | None = None) -> tuple[int, int]:
    rect = run(page, "var r = document.getElementById(%r).getBoundingClientRect();"
                     " return [r.left, r.top, r.width, r.height];" % element)
    left, top, _, height = rect
    return win.x + int(left) + dx, win.y + int(top) + (int(height) // 2 if dy is None else dy)


def context_menu(desktop, x11, point: tuple[int, int], keep_open: bool = False) -> list[str] | None:
    """Right-clicks at `point` and reads the menu shown, then closes it
    unless told to keep it; None when no menu came."""
    path = menu_file(desktop)
    path.unlink(missing_ok=True)
    d = x11.display
    xtest.fake_input(d, X.MotionNotify, x=point[0], y=point[1])
    d.sync()
    time.sleep(0.2)
    xtest.fake_input(d, X.ButtonPress, 3)
    d.sync()
    shown = wait_until(path.exists, timeout=10)
    xtest.fake_input(d, X.ButtonRelease, 3)
    d.sync()
    if not shown:
        return None
    time.sleep(0.5)
    if not keep_open:
        press(x11, "Escape")
    text = path.read_text()
    return text.splitlines()


def plain(label: str) -> str:
    return label.replace("_", "").lower()


def assert_fit_for_a_chat(labels: list[str]) -> None:
    assert not FORBIDDEN & {plain(label) for label in labels}, labels


def start_with_page(desktop, hub, x11):
    client, main, win = start_client(desktop, hub, x11)
    assert run(main, PAGE)
    return client, main, win


def test_the_main_window_menu_holds_the_items_of_a_chat_and_nothing_that_navigates(desktop, hub, x11):
    client, main, win = start_with_page(desktop, hub, x11)

    link = context_menu(desktop, x11, element_point(main, win, "lien"))
    assert link == ["Ouvrir dans le navigateur", "Copier l'adresse du lien"], link

    image = context_menu(desktop, x11, element_point(main, win, "image", dx=60))
    assert image == ["Copier l'image"], image

    field = context_menu(desktop, x11, element_point(main, win, "saisie", dx=300))
    assert field is not None
    assert_fit_for_a_chat(field)
    for label in ("Coller", "Tout sélectionner"):
        assert label in field, field
    assert field[0] != "-" and field[-1] != "-" and "-\n-" not in "\n".join(field), field

    # A selection offers to copy it, and the page's bare background (where
    # the engine offers only history and reload) shows no menu at all.
    run(main, "var t = document.getElementById('saisie'); t.value = 'du texte'; t.focus(); t.select();"
              " return true;")
    selected = context_menu(desktop, x11, element_point(main, win, "saisie", dx=30, dy=20))
    assert "Copier" in selected and "Couper" in selected, selected
    assert_fit_for_a_chat(selected)
    assert context_menu(desktop, x11, element_point(main, win, "vide", dx=100)) == []
    assert client.alive()


def test_open_in_browser_hands_the_link_to_the_default_handler(desktop, hub, x11, url_handler):
    client, main, win = start_with_page(desktop, hub, x11)
    point = element_point(main, win, "lien")
    path = menu_file(desktop)
    path.unlink(missing_ok=True)
    d = x11.display
    xtest.fake_input(d, X.MotionNotify, x=point[0], y=point[1])
    d.sync()
    time.sleep(0.2)
    xtest.fake_input(d, X.ButtonPress, 3)
    d.sync()
    assert wait_until(path.exists)
    xtest.fake_input(d, X.ButtonRelease, 3)
    d.sync()
    time.sleep(0.5)
    press(x11, "Down")  # the first item: "Ouvrir dans le navigateur"
    press(x11, "Return")
    assert wait_until(lambda: opened(url_handler) == [LINK]), opened(url_handler)
    # The page stayed where it was.
    assert main.state()["location"] == desktop.main_url


def type_text(x11, text: str) -> None:
    for ch in text:
        press(x11, "space" if ch == " " else ch)


def red_pixels(x11, x: int, y: int, width: int, height: int) -> int:
    image = x11.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    count = 0
    for i in range(0, len(data) - 3, 4):
        blue, green, red = data[i], data[i + 1], data[i + 2]
        if red > 150 and green < 110 and blue < 110:
            count += 1
    return count


def test_a_misspelt_french_word_is_underlined_with_its_correction_in_the_menu(desktop, hub, x11):
    client, main, win = start_with_page(desktop, hub, x11)
    # Spell checking starts once the first page has loaded.
    time.sleep(1.0)
    field_point = element_point(main, win, "saisie", dx=300)
    d = x11.display
    xtest.fake_input(d, X.MotionNotify, x=field_point[0], y=field_point[1])
    d.sync()
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()
    assert wait_until(lambda: run(main, "return document.activeElement.id;") == "saisie")

    # A correct French word first, then a misspelt one.
    type_text(x11, "bonjour ")
    rect = run(main, "var t = document.getElementById('saisie'); return [t.offsetLeft, t.offsetTop];")
    left, top = win.x + rect[0], win.y + rect[1]
    time.sleep(1.0)
    assert red_pixels(x11, left, top, 600, 60) == 0, "a correct word is underlined"

    type_text(x11, "fenettre ")
    assert wait_until(lambda: red_pixels(x11, left, top, 600, 60) > 5, timeout=15), \
        "the misspelt word is not underlined"

    # The menu on the misspelt word offers the correction, and choosing it
    # corrects the text.
    word_x = run(main, "var c = document.createElement('canvas').getContext('2d');"
                       " c.font = getComputedStyle(document.getElementById('saisie')).font;"
                       " return Math.round(c.measureText('bonjour ').width + c.measureText('fene').width);")
    labels = context_menu(desktop, x11, (left + 5 + word_x, top + 22), keep_open=True)
    assert labels is not None
    assert "fenêtre" in labels, labels
    assert "Ignorer l'orthographe" in labels and "Ajouter au dictionnaire" in labels, labels
    assert_fit_for_a_chat(labels)
    for _ in range(labels.index("fenêtre") + 1):
        press(x11, "Down")
    press(x11, "Return")
    assert wait_until(lambda: run(main, "return document.getElementById('saisie').value;").startswith(
        "bonjour fenêtre")), (labels, run(main, "return document.getElementById('saisie').value;"))
