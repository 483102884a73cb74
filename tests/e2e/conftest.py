"""Fixtures of the end-to-end tests: the real client under Xvfb and openbox,
on a private session bus, with a private home, against a local HTTPS chat
server whose pages obey the test.

Settings come from the environment (scripts/test sets them):
  VELNA_E2E_BIN         the client (default build/e2e/bin/velna-chat)
  VELNA_E2E_PORT        the port the client was built for (default 47443);
                        a second origin is served on the next port
  VELNA_E2E_CERT/_KEY   the server certificate the client was built to trust
                        (default build/e2e-cert/cert.pem and key.pem)
  VELNA_E2E_IDENTIFIER  the client's application identifier (default com.velna.chat)
  VELNA_E2E_DEB         a Debian package of the client built for the test server;
                        test_deb_package.py installs it, runs it and purges it
                        (as root; skipped without it)
"""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(HERE))

from chat_server import ChatServers  # noqa: E402
from desktop import (Process, SessionBus, XServer, base_env, become_subreaper,  # noqa: E402
                     descendants, have_tools, kill_processes, make_home)
from xwin import X11  # noqa: E402

MAIN_PAGE_PATH = "/vuexy/app-chat/standalone"
NOTIF_PAGE_PATH = "/vuexy/app-chat/notif"
MAIN_TITLE = "VELNA Chat"

become_subreaper()


@dataclass(frozen=True)
class Settings:
    binary: Path
    port: int
    cert: Path
    key: Path
    identifier: str


def _setting(name: str, default) -> str:
    value = os.environ.get(name)
    return value if value else str(default)


@pytest.fixture(scope="session")
def settings() -> Settings:
    s = Settings(
        binary=Path(_setting("VELNA_E2E_BIN", REPO / "build" / "e2e" / "bin" / "velna-chat")),
        port=int(_setting("VELNA_E2E_PORT", 47443)),
        cert=Path(_setting("VELNA_E2E_CERT", REPO / "build" / "e2e-cert" / "cert.pem")),
        key=Path(_setting("VELNA_E2E_KEY", REPO / "build" / "e2e-cert" / "key.pem")),
        identifier=_setting("VELNA_E2E_IDENTIFIER", "com.velna.chat"),
    )
    missing = have_tools("Xvfb", "openbox", "dbus-daemon")
    if missing:
        pytest.fail("missing tools %s: run scripts/deps" % ", ".join(missing), pytrace=False)
    if not os.access(s.binary, os.X_OK):
        pytest.fail("no client at %s: build it with scripts/test (or set VELNA_E2E_BIN)" % s.binary,
                    pytrace=False)
    for path in (s.cert, s.key):
        if not path.is_file():
            pytest.fail("no %s: scripts/test makes the test certificate" % path, pytrace=False)
    return s


@pytest.fixture(scope="session")
def xserver(tmp_path_factory, settings):
    server = XServer(tmp_path_factory.mktemp("xserver"))
    yield server
    server.stop()


@pytest.fixture(scope="session")
def servers(settings):
    try:
        chat = ChatServers(settings.port, str(settings.cert), str(settings.key))
    except OSError as err:
        pytest.fail("cannot serve on ports %d and %d (%s): is another test run using them?"
                    % (settings.port, settings.port + 1, err), pytrace=False)
    yield chat
    chat.close()


@pytest.fixture
def hub(servers):
    servers.hub.reset()
    return servers.hub


@pytest.fixture
def x11(xserver):
    x = X11(xserver.display)
    yield x
    x.close()


class Desktop:
    """One test's session: a private home and session bus on the shared X
    server, and the clients started in them."""

    def __init__(self, workdir: Path, xserver: XServer, servers: ChatServers,
                 settings: Settings) -> None:
        self.workdir = workdir
        self.settings = settings
        self.servers = servers
        self.home = make_home(workdir / "home")
        self.env = base_env(self.home)
        self.env["DISPLAY"] = xserver.display
        self.bus = SessionBus(workdir / "bus", self.env)
        # Every process started here talks to the private bus; with a display
        # and no address, GLib would start a bus of its own.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.clients: list[Process] = []

    @property
    def data_dir(self) -> Path:
        return Path(self.env["XDG_DATA_HOME"]) / self.settings.identifier

    def add_marker(self, name: str) -> Path:
        self.data_dir.mkdir(parents=True, exist_ok=True)
        path = self.data_dir / name
        path.touch()
        return path

    @property
    def main_url(self) -> str:
        return self.servers.origin + MAIN_PAGE_PATH

    def start(self, *args: str, env: dict[str, str] | None = None) -> Process:
        full_env = dict(self.env)
        full_env.update(env or {})
        n = len(self.clients) + 1
        client = Process([str(self.settings.binary), *args], full_env,
                         self.workdir / ("client-%d.log" % n), cwd=str(self.home))
        self.clients.append(client)
        return client

    def stop(self) -> None:
        self.final_report = self.report()
        for client in self.clients:
            client.stop()
        self.bus.stop()

    def report(self) -> str:
        parts = []
        for i, client in enumerate(self.clients, 1):
            code = client.popen.poll()
            status = "still running" if code is None else code
            parts.append("--- client %d %r (exit %s)\n%s" % (i, client.argv[1:], status,
                                                           client.output()[-4000:]))
        return "\n".join(parts)


@pytest.fixture
def desktop(tmp_path, xserver, servers, settings, hub):
    before = descendants()
    session = Desktop(tmp_path, xserver, servers, settings)
    yield session
    session.stop()
    # Whatever the clients left behind outside their process groups.
    kill_processes(descendants() - before)
    print(session.final_report)
    print("--- pages:", hub.loaded_pages())
    print("--- requests:\n" + "\n".join(hub.requests[-40:]))


def pytest_sessionfinish(session, exitstatus):
    kill_processes(descendants())
