"""Self-update, end to end: the client checks the test server's update
endpoint, downloads a package signed with Debian's minisign, verifies it,
replaces its own executable and restarts into it.

The client must trust the test's update key, so it is a build of its own:
the client under test when it was built with that key (scripts/test builds
build/e2e so), otherwise build/e2e-update, configured and built here. Each
test runs a copy of it from a temporary folder, which the update replaces.

Settings (environment):
  VELNA_E2E_UPDATE_KEY  folder of the update key pair key.key and key.pub
                        (default build/e2e-update-key; made when missing)
"""

from __future__ import annotations

import base64
import json
import os
import platform
import re
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from chat_server import demo
from conftest import MAIN_TITLE, REPO
from desktop import Process

EVENT_CHECK = "velna://check-update"
EVENT_FORCE = "velna://force-update"
EVENT_READY = "velna://update-ready"
EVENT_RESULT = "velna://update-result"

CURRENT_VERSION = "1.0.11"
NEWER_VERSION = "1.0.12"
PACKAGE_NAME = "velna-chat"
# The platform the build answers to; "{{arch}}" is the build's architecture.
PLATFORM = "linux-%s" % platform.machine()
ENDPOINT_PATH = "/api/chat-app/version/%s/%s/%s" % ("linux", platform.machine(), CURRENT_VERSION)

# How long something that should not happen is given to happen.
SETTLE_SECONDS = 1.5
# A restart starts a new web process and loads the page again.
RESTART_SECONDS = 60
# Arguments the restarted program must get back.
ARGS = ("--e2e-update", "un argument")


# ---------------------------------------------------------------------------
# The key and the client built for it


@dataclass(frozen=True)
class UpdateKey:
    secret: Path
    public: Path

    def config_form(self) -> str:
        """The public key as VELNA_UPDATE_PUBKEY takes it (scripts/lib.sh's
        velna_update_pubkey): both lines, the id with all 16 digits."""
        comment, line = self.public.read_text().splitlines()[:2]
        key_id = re.fullmatch(r"untrusted comment: minisign public key ([0-9A-F]{1,16})", comment)
        assert key_id, comment
        text = "untrusted comment: minisign public key %s\n%s\n" % (key_id.group(1).rjust(16, "0"), line)
        return base64.b64encode(text.encode()).decode()


def make_key(folder: Path) -> UpdateKey:
    key = UpdateKey(folder / "key.key", folder / "key.pub")
    if not (key.secret.is_file() and key.public.is_file()):
        folder.mkdir(parents=True, exist_ok=True)
        for path in (key.secret, key.public):
            path.unlink(missing_ok=True)
        subprocess.run(["minisign", "-G", "-W", "-p", str(key.public), "-s", str(key.secret)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key


@pytest.fixture(scope="session")
def update_key() -> UpdateKey:
    if shutil.which("minisign") is None:
        pytest.fail("minisign is missing: run scripts/deps", pytrace=False)
    folder = os.environ.get("VELNA_E2E_UPDATE_KEY") or REPO / "build" / "e2e-update-key"
    return make_key(Path(folder))


@pytest.fixture(scope="session")
def update_client(settings, update_key, tmp_path_factory) -> Path:
    """A client that trusts update_key, built for the test server."""
    if update_key.config_form().encode() in settings.binary.read_bytes():
        return settings.binary
    build = REPO / "build" / "e2e-update"
    log = tmp_path_factory.mktemp("update-build") / "build.log"
    with open(log, "wb") as out:
        for command in (
            ["cmake", "-G", "Ninja", "-S", str(REPO), "-B", str(build),
             "-DVELNA_SERVER_ORIGIN=https://127.0.0.1:%d" % settings.port,
             "-DVELNA_SERVER_CERT=%s" % settings.cert,
             "-DVELNA_UPDATE_PUBKEY=%s" % update_key.config_form(),
             "-DVELNA_APP_IDENTIFIER=%s" % settings.identifier,
             "-DVELNA_BUILD_TESTS=OFF", "-DVELNA_BUILD_BENCH=OFF"],
            ["cmake", "--build", str(build), "--target", "velna-chat"],
        ):
            if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                pytest.fail("building the update client failed:\n" + log.read_text()[-4000:],
                            pytrace=False)
    return build / "bin" / "velna-chat"


# ---------------------------------------------------------------------------
# Per test: the installed copy, the releases on offer


@pytest.fixture
def releases(servers):
    offered = servers.site.releases
    offered.reset()
    yield offered
    offered.reset()


@dataclass
class Install:
    folder: Path
    exe: Path
    original: bytes

    def listing(self) -> list[str]:
        return sorted(os.listdir(self.folder))


@pytest.fixture
def install(tmp_path, update_client) -> Install:
    folder = tmp_path / "install"
    folder.mkdir()
    exe = folder / "velna-chat"
    shutil.copyfile(update_client, exe)
    os.chmod(exe, 0o755)
    yield Install(folder, exe, exe.read_bytes())
    _make_writable(folder)


def start_installed(desktop, install: Install, *args: str) -> Process:
    """The installed copy started in the test's session, like desktop.start."""
    n = len(desktop.clients) + 1
    client = Process([str(install.exe), *args], dict(desktop.env),
                     desktop.workdir / ("client-%d.log" % n), cwd=str(desktop.home))
    desktop.clients.append(client)
    return client


def new_package(install: Install) -> bytes:
    """A new version of the program: the same executable with bytes of its own
    at the end, so that the test can tell which file runs."""
    return install.original + b"\0velna-e2e-package-" + os.urandom(8).hex().encode()


def sign_release(workdir: Path, key: UpdateKey, package: bytes, origin: str) -> Path:
    """The package signed by scripts/sign-release; returns its description."""
    folder = workdir / "release"
    folder.mkdir(exist_ok=True)
    path = folder / PACKAGE_NAME
    path.write_bytes(package)
    subprocess.run([str(REPO / "scripts" / "sign-release"), str(key.secret), str(path),
                    "--version", NEWER_VERSION, "--url", origin + "/releases/" + PACKAGE_NAME,
                    "--platform", PLATFORM, "--notes", "Corrections"],
                   check=True, stdout=subprocess.DEVNULL)
    return Path(str(path) + ".json")


def offer(releases, description: Path, served: bytes | None = None, missing: bool = False):
    release = demo.Release.from_description(description)
    assert release.version == NEWER_VERSION
    if served is not None:
        release.packages[PACKAGE_NAME] = served
    if missing:
        release.packages.clear()
    releases.offer(release)
    return release


def _make_unwritable(folder: Path) -> None:
    os.chmod(folder, 0o555)
    if os.access(folder, os.W_OK):
        # The superuser writes whatever the mode says; an immutable folder
        # stops it too.
        if subprocess.run(["chattr", "+i", str(folder)], stderr=subprocess.DEVNULL).returncode != 0:
            pytest.skip("cannot make a folder unwritable for this user")


def _make_writable(folder: Path) -> None:
    if os.geteuid() == 0:
        subprocess.run(["chattr", "-i", str(folder)], stderr=subprocess.DEVNULL)
    os.chmod(folder, 0o755)


# ---------------------------------------------------------------------------
# Watching


def endpoint_requests(releases) -> list:
    return [r for r in list(releases.requests) if r.path.startswith("/api/chat-app/version/")]


def package_requests(releases) -> list:
    return [r for r in list(releases.requests) if r.path.startswith("/releases/")]


def wait_until(predicate, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def ready_page(hub, releases, after=None):
    """The main page, listening to the update events, once the background
    check of start-up has asked the server (the next one is two hours away).
    That check's own announcement may still reach the page late: a test
    that waits for "update-ready" offers its release after this."""
    wait_until(lambda: endpoint_requests(releases), 30, "the start-up check")
    page = hub.wait_page("main", after=after)
    assert page.wait_velna(), "window.velna never appeared in the main page"
    for name in (EVENT_READY, EVENT_RESULT):
        res = page.listen(name)
        assert res.ok, res.error
    time.sleep(SETTLE_SECONDS)
    return page


def payloads(page, name: str) -> list:
    return [e["payload"] for e in page.events(name)]


def emit(page, name: str) -> None:
    res = page.emit(name, {"ignored": True})
    assert res.ok, res.error


def check_silently(page, releases) -> None:
    """Emits a check and waits until the server has answered it."""
    before = len(endpoint_requests(releases))
    emit(page, EVENT_CHECK)
    wait_until(lambda: len(endpoint_requests(releases)) > before, 15, "the check's request")
    time.sleep(SETTLE_SECONDS)


def tray_names(desktop, pid: int) -> list[str]:
    """The tray icon's names on the session bus: a hidden icon has none."""
    out = subprocess.run(["dbus-send", "--bus=" + desktop.bus.address, "--print-reply",
                          "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.ListNames"],
                         capture_output=True, text=True, timeout=10, check=True).stdout
    prefix = "org.kde.StatusNotifierItem-%d-" % pid
    return [n for n in re.findall(r'string "([^"]*)"', out) if n.startswith(prefix)]


def process_state(pid: int) -> tuple[str, list[str]]:
    exe = os.readlink("/proc/%d/exe" % pid)
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        argv = f.read().decode().split("\0")[:-1]
    return exe, argv


# ---------------------------------------------------------------------------
# Tests


def test_no_newer_version_is_silent_for_a_check_and_uptodate_when_forced(desktop, hub, releases,
                                                                        install):
    client = start_installed(desktop, install, *ARGS)
    page = ready_page(hub, releases)

    check_silently(page, releases)
    assert payloads(page, EVENT_READY) == []
    assert payloads(page, EVENT_RESULT) == []

    emit(page, EVENT_FORCE)
    page.wait_event(EVENT_RESULT, 15)
    time.sleep(SETTLE_SECONDS)
    assert payloads(page, EVENT_RESULT) == ["uptodate"]
    assert payloads(page, EVENT_READY) == []
    assert package_requests(releases) == []
    assert install.exe.read_bytes() == install.original
    assert client.alive()


def test_check_asks_the_endpoint_for_this_build(desktop, hub, releases, install):
    start_installed(desktop, install)
    ready_page(hub, releases)
    first = endpoint_requests(releases)[0]
    assert first.path == ENDPOINT_PATH
    assert "application/json" in first.accept


def test_server_down_is_silent_for_a_check_and_an_error_when_forced(desktop, hub, releases,
                                                                   install):
    releases.set_down(True)
    client = start_installed(desktop, install)
    page = ready_page(hub, releases)

    check_silently(page, releases)
    assert payloads(page, EVENT_READY) == []

    emit(page, EVENT_FORCE)
    page.wait_event(EVENT_RESULT, 60)
    time.sleep(SETTLE_SECONDS)
    assert payloads(page, EVENT_RESULT) == ["error"]
    assert payloads(page, EVENT_READY) == []
    assert client.alive()


def test_newer_version_is_announced_and_nothing_is_downloaded(desktop, hub, releases, install,
                                                             update_key, tmp_path):
    client = start_installed(desktop, install)
    page = ready_page(hub, releases)
    # Offered only once the start-up check has been answered: that check
    # found nothing, so the one announcement can only answer the test's own.
    offer(releases, sign_release(tmp_path, update_key, new_package(install), desktop.servers.origin))
    requests_before = len(endpoint_requests(releases))

    emit(page, EVENT_CHECK)
    wait_until(lambda: len(endpoint_requests(releases)) > requests_before, 15, "the check's request")
    wait_until(lambda: page.events(EVENT_READY), 15, "update-ready")
    time.sleep(SETTLE_SECONDS)
    assert payloads(page, EVENT_READY) == [NEWER_VERSION]
    assert payloads(page, EVENT_RESULT) == []
    assert package_requests(releases) == []
    assert install.exe.read_bytes() == install.original
    assert client.alive()


def test_force_update_installs_the_signed_package_and_restarts_into_it(desktop, hub, releases,
                                                                      install, update_key,
                                                                      tmp_path):
    package = new_package(install)
    offer(releases, sign_release(tmp_path, update_key, package, desktop.servers.origin))
    client = start_installed(desktop, install, *ARGS)
    page = ready_page(hub, releases)
    assert wait_until(lambda: tray_names(desktop, client.pid), 15, "the tray icon")

    # The package waits until the page has heard "downloading", which it
    # could not report once the program has restarted.
    releases.before_package = lambda: hub.wait_for(lambda: page.events(EVENT_RESULT), 15)
    emit(page, EVENT_FORCE)
    restarted = hub.wait_page("main", timeout=RESTART_SECONDS, after=page)
    assert restarted.wait_velna()

    assert payloads(page, EVENT_RESULT) == ["downloading"]
    [fetched] = package_requests(releases)
    assert fetched.path == "/releases/" + PACKAGE_NAME
    assert fetched.accept == "application/octet-stream"

    # The new executable, in place, is the process that runs, with the same
    # arguments.
    assert install.exe.read_bytes() == package
    assert install.listing() == ["velna-chat"]
    assert client.alive()
    exe, argv = process_state(client.pid)
    assert exe == str(install.exe)
    assert argv == [str(install.exe), *ARGS]

    # It is the running instance: a second launch hands over to it.
    second = start_installed(desktop, install)
    assert second.wait_exit(20) == 0
    assert client.alive()


@pytest.mark.parametrize("failure", [
    "package-missing", "signed-by-another-key", "package-altered-after-signing",
    "install-folder-read-only",
    # The test certificate names localhost too, but the client trusts it for
    # the server's host (127.0.0.1) only.
    "package-on-another-host",
])
def test_failed_update_reports_an_error_and_keeps_the_old_program(desktop, hub, releases, install,
                                                                  update_key, tmp_path, failure):
    package = new_package(install)
    key = make_key(tmp_path / "other-key") if failure == "signed-by-another-key" else update_key
    origin = desktop.servers.origin
    if failure == "package-on-another-host":
        origin = origin.replace("127.0.0.1", "localhost")
    description = sign_release(tmp_path, key, package, origin)
    served = None
    if failure == "package-altered-after-signing":
        served = package[:-1] + bytes([package[-1] ^ 1])
    offer(releases, description, served=served, missing=failure == "package-missing")
    if failure == "install-folder-read-only":
        _make_unwritable(install.folder)

    client = start_installed(desktop, install, *ARGS)
    page = ready_page(hub, releases)
    assert wait_until(lambda: tray_names(desktop, client.pid), 15, "the tray icon")

    emit(page, EVENT_FORCE)
    if failure == "signed-by-another-key":
        # The signature's trusted comment is checked before the release is
        # announced: another key's release is no update at all.
        page.wait_event(EVENT_RESULT, 60)
        time.sleep(SETTLE_SECONDS)
        assert payloads(page, EVENT_RESULT) == ["error"]
        assert package_requests(releases) == []
        assert install.exe.read_bytes() == install.original
        assert client.alive()
        return
    wait_until(lambda: len(page.events(EVENT_RESULT)) >= 2, 60, "two update results")
    time.sleep(SETTLE_SECONDS)
    assert payloads(page, EVENT_RESULT) == ["downloading", "error"]
    # The other host's certificate is refused before any request is made.
    assert len(package_requests(releases)) == (0 if failure == "package-on-another-host" else 1)

    # Nothing changed on disk, the program runs on, its tray icon is gone.
    assert install.exe.read_bytes() == install.original
    assert install.listing() == ["velna-chat"]
    assert client.alive()
    assert process_state(client.pid) == (str(install.exe), [str(install.exe), *ARGS])
    assert tray_names(desktop, client.pid) == []
    assert page.emit("e2e:still-there", 1).ok, "the page still reaches the program"


def sign_as(workdir: Path, key: UpdateKey, package: bytes, origin: str, version: str,
            platform_name: str = PLATFORM) -> dict:
    """The package signed by scripts/sign-release as VERSION for PLATFORM;
    returns its description, to alter."""
    folder = workdir / ("release-%s-%s" % (version, platform_name))
    folder.mkdir()
    path = folder / PACKAGE_NAME
    path.write_bytes(package)
    subprocess.run([str(REPO / "scripts" / "sign-release"), str(key.secret), str(path),
                    "--version", version, "--url", origin + "/releases/" + PACKAGE_NAME,
                    "--platform", platform_name],
                   check=True, stdout=subprocess.DEVNULL)
    return json.loads(Path(str(path) + ".json").read_text())


@pytest.mark.parametrize("signed_version, signed_platform", [
    # An older build, announced as a far newer version.
    ("1.0.10", PLATFORM),
    # A genuine newer build for another platform.
    (NEWER_VERSION, "linux-other"),
])
def test_announced_version_must_be_the_signed_one(desktop, hub, releases, install, update_key,
                                                   tmp_path, signed_version, signed_platform):
    # Whoever controls the endpoint's answer can name any version and point
    # at any package signed by the release key; the signed trusted comment
    # decides which version and platform that package is.
    package = new_package(install)
    description = sign_as(tmp_path, update_key, package, desktop.servers.origin, signed_version,
                          signed_platform)
    entry = description["platforms"].pop(signed_platform)
    description["platforms"][PLATFORM] = entry
    description["version"] = "99.0.0"
    releases.offer(demo.Release("99.0.0", description, {PACKAGE_NAME: package}))

    client = start_installed(desktop, install, *ARGS)
    page = ready_page(hub, releases)
    check_silently(page, releases)
    assert payloads(page, EVENT_READY) == []

    emit(page, EVENT_FORCE)
    page.wait_event(EVENT_RESULT, 30)
    time.sleep(SETTLE_SECONDS)
    assert payloads(page, EVENT_RESULT) == ["error"]
    assert package_requests(releases) == []
    assert install.exe.read_bytes() == install.original
    assert install.listing() == ["velna-chat"]
    assert client.alive()


def test_restart_after_an_update_shows_the_window_the_user_was_looking_at(desktop, hub, releases,
                                                                          install, update_key,
                                                                          tmp_path, x11):
    # Started at logon (hidden), then opened by the user: the update the user
    # asked for must not bring the program back hidden.
    package = new_package(install)
    offer(releases, sign_release(tmp_path, update_key, package, desktop.servers.origin))
    client = start_installed(desktop, install, "--minimized", *ARGS)
    page = ready_page(hub, releases)
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
    emit(page, "velna://open-conversation")
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=True)

    releases.before_package = lambda: hub.wait_for(lambda: page.events(EVENT_RESULT), 15)
    emit(page, EVENT_FORCE)
    restarted = hub.wait_page("main", timeout=RESTART_SECONDS, after=page)
    assert restarted.wait_velna()
    assert install.exe.read_bytes() == package
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=True, timeout=30)
    # Every other argument comes back as it was.
    assert process_state(client.pid)[1] == [str(install.exe), *ARGS]


def test_per_user_copy_updates_itself_in_place(desktop, hub, releases, update_client, update_key,
                                               tmp_path):
    """scripts/install-user's copy under ~/.local is the one the update
    replaces, and the menu entry it installed starts the new version."""
    build = update_client.parent.parent
    env = {k: v for k, v in desktop.env.items() if not k.startswith("XDG_")}
    out = subprocess.run([str(REPO / "scripts" / "install-user"), "--build", str(build)],
                         capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    exe = desktop.home / ".local" / "bin" / "velna-chat"
    install = Install(exe.parent, exe, exe.read_bytes())

    package = new_package(install)
    offer(releases, sign_release(tmp_path, update_key, package, desktop.servers.origin))
    client = start_installed(desktop, install)
    page = ready_page(hub, releases)
    releases.before_package = lambda: hub.wait_for(lambda: page.events(EVENT_RESULT), 15)
    emit(page, EVENT_FORCE)
    restarted = hub.wait_page("main", timeout=RESTART_SECONDS, after=page)
    assert restarted.wait_velna()

    assert payloads(page, EVENT_RESULT) == ["downloading"]
    assert exe.read_bytes() == package
    assert install.listing() == ["velna-chat"]
    assert process_state(client.pid)[0] == str(exe)
    entry = desktop.home / ".local" / "share" / "applications" / (desktop.settings.identifier + ".desktop")
    assert ("Exec=%s\n" % exe) in entry.read_text()
