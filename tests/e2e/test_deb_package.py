"""The Debian package, installed as users install it: apt-get installs the
.deb, the installed client runs against the test server (its page loads,
its tray item appears, it announces a newer version but leaves the update
to the package manager) and quits, then apt-get purges the package and
nothing of it remains.

Runs only when VELNA_E2E_DEB names a package built for the test server
(scripts/test builds one with scripts/package), as root, since it installs
into the system. The tests run in file order: install, run, purge.
"""

from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path

import pytest

from conftest import MAIN_TITLE
from test_update import (EVENT_CHECK, EVENT_FORCE, EVENT_READY, EVENT_RESULT, NEWER_VERSION,  # noqa: F401
                         SETTLE_SECONDS, offer, package_requests, payloads, ready_page, releases,
                         sign_release, update_key, wait_until)
from desktop import Process
from tray_host import TrayHost

DEB = os.environ.get("VELNA_E2E_DEB")
PACKAGE = "velna-chat"
INSTALLED = Path("/usr/bin/velna-chat")
ICON_CACHE = Path("/usr/share/icons/hicolor/icon-theme.cache")
REASON = "cette copie vient d'un paquet Debian"

pytestmark = [
    pytest.mark.skipif(not DEB, reason="VELNA_E2E_DEB names no package to install"),
    pytest.mark.skipif(os.geteuid() != 0, reason="installing a package needs root"),
]


def apt_get(*args: str) -> None:
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    out = subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", *args],
                         capture_output=True, text=True, env=env, timeout=1200)
    assert out.returncode == 0, out.stdout[-4000:] + out.stderr[-4000:]


def status() -> str:
    """dpkg's two-letter state of the package ("ii" installed, "" unknown)."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else ""


def package_paths() -> list[str]:
    out = subprocess.run(["dpkg-query", "-L", PACKAGE], capture_output=True, text=True, check=True)
    return [line for line in out.stdout.splitlines() if line.startswith("/") and line != "/."]


def owned_by_another_package(path: str) -> bool:
    return subprocess.run(["dpkg-query", "-S", path], capture_output=True).returncode == 0


def start_installed(desktop, *args: str) -> Process:
    n = len(desktop.clients) + 1
    client = Process([str(INSTALLED), *args], dict(desktop.env),
                     desktop.workdir / ("client-%d.log" % n), cwd=str(desktop.home))
    desktop.clients.append(client)
    return client


@pytest.fixture(scope="module")
def identifier(settings) -> str:
    return settings.identifier


@pytest.fixture
def tray_host(desktop):
    host = TrayHost(desktop.bus.address)
    yield host
    host.close()


def test_apt_installs_the_package_and_refreshes_the_icon_cache(identifier):
    if status():
        # A run that stopped half-way left it: start from none.
        apt_get("purge", PACKAGE)
    apt_get("install", str(Path(DEB).resolve()))
    assert status() == "ii"

    paths = set(package_paths())
    for path in (str(INSTALLED),
                 "/usr/share/applications/%s.desktop" % identifier,
                 "/usr/share/metainfo/%s.metainfo.xml" % identifier,
                 "/usr/share/icons/hicolor/512x512/apps/%s.png" % identifier,
                 "/usr/share/icons/hicolor/scalable/apps/%s.svg" % identifier,
                 "/usr/share/man/man1/velna-chat.1.gz",
                 "/usr/share/doc/velna-chat/copyright",
                 "/usr/share/doc/velna-chat/changelog.gz"):
        assert path in paths
        assert Path(path).is_file()
    assert os.access(INSTALLED, os.X_OK)
    # The maintainer script rebuilt the theme's cache with the new icon.
    assert identifier.encode() in ICON_CACHE.read_bytes()


def test_installed_client_loads_its_page_and_shows_its_tray_item_then_quits(desktop, hub, x11,
                                                                           tray_host, identifier):
    client = start_installed(desktop)
    page = hub.wait_page("main")
    assert page.location == desktop.main_url
    assert page.wait_velna(), "window.velna never appeared in the main page"
    item = tray_host.wait_item()
    assert item.prop("Id") == "velna-tray"
    # The window's class is the one the installed desktop entry names, so
    # that docks match the window to its entry.
    win = x11.wait_window(pid=client.pid, title=MAIN_TITLE)
    assert win.wm_class is not None and identifier in win.wm_class

    page.emit_nowait("velna://quit-app", None)
    assert client.wait_exit(20) == 0


def test_installed_client_announces_updates_and_leaves_them_to_the_package_manager(
        desktop, hub, releases, update_key, tmp_path):
    before = INSTALLED.read_bytes()
    package = before + b"\0velna-e2e-package"
    offer(releases, sign_release(tmp_path, update_key, package, desktop.servers.origin))
    client = start_installed(desktop)
    page = ready_page(hub, releases)

    res = page.emit(EVENT_CHECK, None)
    assert res.ok, res.error
    event = wait_until(lambda: page.events(EVENT_READY), 15, "update-ready")[0]
    assert event["payload"] == NEWER_VERSION

    res = page.emit(EVENT_FORCE, None)
    assert res.ok, res.error
    page.wait_event(EVENT_RESULT, 15)
    wait_until(lambda: REASON in client.output(), 10, "the reason on the standard error stream")
    assert payloads(page, EVENT_RESULT) == ["error"]
    assert package_requests(releases) == []
    # Run as root, the client could write over its executable; it must not.
    assert INSTALLED.read_bytes() == before
    assert client.alive()


def test_installed_client_refuses_the_pages_downloads_and_installs(desktop, hub, releases, update_key, tmp_path):
    before = INSTALLED.read_bytes()
    package = before + b"\0velna-e2e-package"
    offer(releases, sign_release(tmp_path, update_key, package, desktop.servers.origin))
    client = start_installed(desktop)
    page = ready_page(hub, releases)

    # The page may still learn of the newer version, which apt will bring.
    res = page.call("updater.check", timeout=30)
    assert res.ok and res.value["version"] == NEWER_VERSION, res
    for op in ("updater.download", "updater.install", "updater.downloadAndInstall"):
        res = page.call(op, timeout=30)
        assert not res.ok, (op, res)
        assert res.error.startswith(op + ": this copy comes from a Debian package"), res.error
    time.sleep(SETTLE_SECONDS)
    assert package_requests(releases) == []
    assert INSTALLED.read_bytes() == before
    assert client.alive()


def test_purge_leaves_nothing_of_the_package(identifier):
    assert status() == "ii"
    paths = package_paths()
    apt_get("purge", PACKAGE)
    assert status() in ("", "un", "pn"), status()

    left = []
    for path in paths:
        p = Path(path)
        if p.is_dir():
            # A folder stays only when another package shares it.
            if not owned_by_another_package(path):
                left.append(path)
        elif p.exists() or p.is_symlink():
            left.append(path)
    assert left == []
    assert not INSTALLED.exists()
    # The maintainer script dropped the icon from the theme's cache.
    assert not ICON_CACHE.exists() or identifier.encode() not in ICON_CACHE.read_bytes()
