"""The installed layout, checked with the desktop's own tools: the desktop
entry with desktop-file-validate and GLib, the metainfo with appstreamcli,
the man page with man, the icons against the art, and the installed
executable's --version and --help."""

from __future__ import annotations

import gzip
import os
import re
import shlex
import struct
import time
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import gi
import pytest

gi.require_version("Gio", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from conftest import REPO, THEME_ICON_SIZES, VERSION, cmake_install, files_under, layout  # noqa: E402

SCREENSHOT = REPO / "demo" / "pages" / "assets" / "velna-chat-screenshot.png"


def png_size(data: bytes) -> tuple[int, int]:
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def desktop_entry(prefix: Path, identifier: str) -> Path:
    return prefix / "share" / "applications" / (identifier + ".desktop")


def test_install_writes_every_file_and_nothing_else(build, prefix):
    assert files_under(prefix) == layout(build.identifier, build.bundle_type)
    assert os.access(prefix / "bin" / "velna-chat", os.X_OK)


def test_desktop_entry_is_valid_and_starts_the_installed_executable(build, prefix):
    entry = desktop_entry(prefix, build.identifier)
    out = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert (out.returncode, out.stdout + out.stderr) == (0, "")

    info = Gio.DesktopAppInfo.new_from_filename(str(entry))
    assert info is not None
    assert info.get_name() == "VELNA Chat"
    assert info.get_executable() == str(prefix / "bin" / "velna-chat")
    assert info.get_string("Icon") == build.identifier
    # Docks match the window to its entry by the window's class, which the
    # client sets to the identifier.
    assert info.get_startup_wm_class() == build.identifier
    assert not info.get_boolean("Terminal")


# GLib looks for the program before it expands "%%", so a '%' in the prefix
# is not among these; CMake itself cannot install under a backslash.
@pytest.mark.parametrize("folder", ["with space", "it's \"quoted\"", "dollar$sign", "back`tick", "é à"])
def test_desktop_entry_starts_the_executable_under_an_unusual_prefix(build, tmp_path, folder):
    """GLib, launching the entry as a menu does, starts the executable the
    entry was installed beside, whatever characters the prefix holds."""
    prefix = tmp_path / folder / "usr"
    cmake_install(build, prefix)
    entry = desktop_entry(prefix, build.identifier)
    out = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert (out.returncode, out.stdout + out.stderr) == (0, "")

    # The installed program stands aside for a script that says it ran.
    exe = prefix / "bin" / "velna-chat"
    exe.write_text('#!/bin/sh\necho "$0" >"$0.ran"\n')
    info = Gio.DesktopAppInfo.new_from_filename(str(entry))
    assert info is not None
    assert info.launch([], None)
    ran = Path(str(exe) + ".ran")
    deadline = time.monotonic() + 30
    while not ran.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    assert ran.read_text() == str(exe) + "\n"


def test_metainfo_is_valid_and_describes_this_release(build, prefix):
    path = prefix / "share" / "metainfo" / (build.identifier + ".metainfo.xml")
    out = subprocess.run(["appstreamcli", "validate", "--no-net", "--strict", "--pedantic", str(path)],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    assert re.search(r"^[EWIP]:", out.stdout, re.M) is None, out.stdout

    root = ET.parse(path).getroot()
    assert root.get("type") == "desktop-application"
    assert root.findtext("id") == build.identifier
    assert root.findtext("name") == "VELNA Chat"
    launchable = root.find("launchable")
    assert (launchable.get("type"), launchable.text) == ("desktop-id", build.identifier + ".desktop")
    releases = root.findall("releases/release")
    assert releases[0].get("version") == VERSION
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2}", releases[0].get("date"))
    assert root.find("content_rating").get("type") == "oars-1.1"

    # The screenshot is the one the chat server serves beside its assets,
    # with its real size.
    image = root.find("screenshots/screenshot/image")
    assert image.text == build.origin + "/assets/velna-chat-screenshot.png"
    width, height = png_size(SCREENSHOT.read_bytes())
    assert (int(image.get("width")), int(image.get("height"))) == (width, height)


def test_icons_are_the_art_at_every_theme_size(build, prefix):
    theme = prefix / "share" / "icons" / "hicolor"
    for size in THEME_ICON_SIZES:
        installed = (theme / ("%dx%d" % (size, size)) / "apps" / (build.identifier + ".png")).read_bytes()
        assert png_size(installed) == (size, size)
        assert installed == (REPO / "icons" / ("%dx%d.png" % (size, size))).read_bytes()

    # The scalable icon draws the same picture as the 256-pixel one.
    svg = theme / "scalable" / "apps" / (build.identifier + ".svg")
    drawn = GdkPixbuf.Pixbuf.new_from_file_at_size(str(svg), 256, 256)
    png = GdkPixbuf.Pixbuf.new_from_file(str(REPO / "icons" / "256x256.png"))
    assert (drawn.get_width(), drawn.get_height(), drawn.get_n_channels()) == (256, 256, 4)
    a, b = drawn.get_pixels(), png.get_pixels()
    assert len(a) == len(b)
    # Only the anti-aliased edges may differ, a little.
    far = sum(1 for i in range(3, len(a), 4) if abs(a[i] - b[i]) > 64)
    mean = sum(abs(x - y) for x, y in zip(a[3::4], b[3::4])) / (len(a) / 4)
    assert far < 50 and mean < 1.0, (far, mean)


def test_man_page_formats_without_warnings(build, prefix):
    page = prefix / "share" / "man" / "man1" / "velna-chat.1.gz"
    raw = page.read_bytes()
    # Compressed without a name or a time stamp, as Debian wants it.
    assert raw[:2] == b"\x1f\x8b" and raw[3] == 0 and raw[4:8] == b"\0\0\0\0"
    source = gzip.decompress(raw).decode("utf-8")
    assert '"VELNA Chat %s"' % VERSION in source
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
    out = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(page)],
                         capture_output=True, text=True, env=env)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    text = re.sub(r".\x08", "", out.stdout)
    for expected in ("velna-chat", "--minimized", "--version", "--help", build.origin):
        assert expected in text


@pytest.mark.parametrize("arg, expected", [
    ("--version", "VELNA Chat %s\n" % VERSION),
    ("--help", None),
])
def test_version_and_help_need_no_display_bus_or_home(build, prefix, tmp_path, arg, expected):
    home = tmp_path / "home"
    home.mkdir()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "LANG": "C.UTF-8"}
    out = subprocess.run([str(prefix / "bin" / "velna-chat"), "--minimized", arg],
                         capture_output=True, text=True, env=env, timeout=30)
    assert out.returncode == 0, out.stderr
    assert out.stderr == ""
    if expected is not None:
        assert out.stdout == expected
    else:
        assert out.stdout.startswith("Utilisation : velna-chat [--minimized | --version | --help]\n")
    assert list(home.iterdir()) == [], "nothing is written for the user"


def test_stdout_closed_is_a_failure(build, prefix):
    """An answer that cannot be written is not reported as done."""
    out = subprocess.run("exec %s --version >&-" % shlex.quote(str(prefix / "bin" / "velna-chat")),
                         shell=True, capture_output=True, timeout=30)
    assert out.returncode != 0
