"""scripts/install-user: the per-user copy under ~/.local of a temporary
HOME, installed from a build made already, installed again over a running
copy, and removed without a trace."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import gi
import pytest

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

from conftest import REPO, files_under, layout  # noqa: E402

SCRIPT = REPO / "scripts" / "install-user"


def run(home: Path, *args: str) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env["HOME"] = str(home)
    return subprocess.run([str(SCRIPT), *args], capture_output=True, text=True, env=env, timeout=300)


@pytest.fixture
def home(tmp_path) -> Path:
    path = tmp_path / "home"
    path.mkdir()
    return path


def test_install_puts_the_copy_its_entry_and_icons_under_local(build, home):
    if build.bundle_type != "bin":
        pytest.skip("the per-user copy is made from a self-updating build")
    out = run(home, "--build", str(build.folder))
    assert out.returncode == 0, out.stdout + out.stderr
    local = home / ".local"
    record = "share/velna-chat/installed-files"
    assert files_under(local) == layout(build.identifier) | {record}
    assert (local / record).read_text().splitlines() == sorted(
        str(local / f) for f in layout(build.identifier)) + [str(local / record)]

    exe = local / "bin" / "velna-chat"
    assert os.access(exe, os.X_OK)
    info = Gio.DesktopAppInfo.new_from_filename(
        str(local / "share" / "applications" / (build.identifier + ".desktop")))
    assert info.get_executable() == str(exe)
    # Stripped, and still the same program.
    assert exe.stat().st_size < build.binary.stat().st_size
    version = subprocess.run([str(exe), "--version"], capture_output=True, text=True, timeout=30)
    assert (version.returncode, version.stdout) == (0, "VELNA Chat 1.0.11\n")
    assert not list(home.glob(".local/.velna-chat-install.*")), "the staging folder is gone"


def test_install_again_replaces_a_running_copy_and_uninstall_leaves_nothing(build, home):
    if build.bundle_type != "bin":
        pytest.skip("the per-user copy is made from a self-updating build")
    assert run(home, "--build", str(build.folder)).returncode == 0
    exe = home / ".local" / "bin" / "velna-chat"
    # A running copy keeps its file open: a new install must give the name
    # to a new file and leave the old one's bytes alone. A second link to
    # the old file shows both.
    copy = home / "running-velna-chat"
    os.link(exe, copy)
    before = copy.read_bytes()
    with open(exe, "rb"):
        out = run(home, "--build", str(build.folder))
    assert out.returncode == 0, out.stdout + out.stderr
    assert copy.read_bytes() == before
    assert os.stat(copy).st_ino != os.stat(exe).st_ino, "a new file took the name"
    copy.unlink()

    # An autostart entry that starts this copy goes with it; another stays.
    autostart = home / ".config" / "autostart"
    autostart.mkdir(parents=True)
    (autostart / (build.identifier + ".desktop")).write_text(
        "[Desktop Entry]\nType=Application\nName=VELNA Chat\nExec=%s --minimized\n" % exe)
    (autostart / "other.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other --minimized\n")

    out = run(home, "--uninstall")
    assert out.returncode == 0, out.stdout + out.stderr
    assert files_under(home) == {".config/autostart/other.desktop"}
    # ~/.local itself is the user's, and stays.
    assert sorted(str(p.relative_to(home)) for p in home.rglob("*")) == [
        ".config", ".config/autostart", ".config/autostart/other.desktop", ".local"]

    out = run(home, "--uninstall")
    assert out.returncode != 0, "nothing left to remove"


def test_a_package_build_is_refused(build, home, tmp_path):
    folder = tmp_path / "deb-build"
    folder.mkdir()
    (folder / "CMakeCache.txt").write_text("VELNA_BUNDLE_TYPE:STRING=deb\n")
    out = run(home, "--build", str(folder))
    assert out.returncode != 0
    assert "VELNA_BUNDLE_TYPE=bin" in out.stderr
    assert list(home.iterdir()) == []
