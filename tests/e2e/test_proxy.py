"""The system's proxy, end to end: the pages, the update check and the
package download go through the proxy the desktop names, whether the
environment names it (https_proxy, as libproxy reads it) or GNOME's proxy
settings do (written with the real gsettings tool to GSettings' keyfile
backend, read by glib-networking's GNOME resolver). An address the settings
exempt goes direct.

Each request the chat server sees is matched to the proxy's tunnels by the
port it came from: a request went through the proxy when its port is the
local port of one of the proxy's connections to the server.
"""

from __future__ import annotations

import subprocess
import time

import pytest

from conftest import MAIN_PAGE_PATH
from connect_proxy import ConnectProxy
from test_update import (EVENT_FORCE, EVENT_RESULT, SETTLE_SECONDS, emit, endpoint_requests,  # noqa: F401
                         install, offer, package_requests, payloads, ready_page, releases,
                         sign_release, start_installed, update_client, update_key, wait_until)


@pytest.fixture
def proxy():
    p = ConnectProxy()
    yield p
    p.close()


def gnome_proxy_settings(desktop, proxy: ConnectProxy, ignore_hosts: str) -> dict[str, str]:
    """GNOME's manual proxy, set with gsettings in the test's own settings
    file; the environment a GNOME session gives the client to read them."""
    env = dict(desktop.env, GSETTINGS_BACKEND="keyfile", XDG_CURRENT_DESKTOP="GNOME")
    for key, value in (
        ("org.gnome.system.proxy.https host", "127.0.0.1"),
        ("org.gnome.system.proxy.https port", str(proxy.port)),
        ("org.gnome.system.proxy ignore-hosts", ignore_hosts),
        ("org.gnome.system.proxy mode", "manual"),
    ):
        schema, name = key.split(" ")
        subprocess.run(["gsettings", "set", schema, name, value], env=env, check=True,
                       timeout=30, capture_output=True)
    out = subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], env=env,
                         check=True, timeout=30, capture_output=True, text=True).stdout
    assert out.strip() == "'manual'"
    return {"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"}


def environment_proxy(desktop, proxy: ConnectProxy, no_proxy: str) -> dict[str, str]:
    env = {"https_proxy": proxy.url}
    if no_proxy:
        env["no_proxy"] = no_proxy
    return env


# name, how the desktop names the proxy, whether the chat server is reached through it
CASES = [
    ("environment", lambda d, p: environment_proxy(d, p, ""), True),
    ("gnome-settings", lambda d, p: gnome_proxy_settings(d, p, "@as []"), True),
    ("environment-exempt", lambda d, p: environment_proxy(d, p, "127.0.0.1"), False),
    ("gnome-settings-exempt", lambda d, p: gnome_proxy_settings(d, p, "['127.0.0.1']"), False),
]


@pytest.mark.parametrize("how, through", [(c[1], c[2]) for c in CASES], ids=[c[0] for c in CASES])
def test_page_update_check_and_download_follow_the_system_proxy(how, through, desktop, hub,
                                                                releases, install, update_key,
                                                                tmp_path, proxy):
    desktop.env.update(how(desktop, proxy))
    # A package whose signature cannot match: the download runs in full,
    # then the install is refused, and the client keeps running.
    offer(releases, sign_release(tmp_path, update_key, b"pas le paquet", desktop.servers.origin),
          served=b"un autre paquet")
    client = start_installed(desktop, install)
    page = ready_page(hub, releases)

    emit(page, EVENT_FORCE)
    wait_until(lambda: len(payloads(page, EVENT_RESULT)) >= 2, 60, "the update's end")
    time.sleep(SETTLE_SECONDS)
    assert payloads(page, EVENT_RESULT) == ["downloading", "error"]
    assert client.alive()

    tunnels = {t.upstream_port for t in proxy.snapshot()}
    page_loads = [port for path, port in list(hub.peers) if path == MAIN_PAGE_PATH]
    checks = [r.peer_port for r in endpoint_requests(releases)]
    downloads = [r.peer_port for r in package_requests(releases)]
    assert page_loads and checks and downloads
    if through:
        assert {t.target for t in proxy.snapshot()} == {"127.0.0.1:%d" % desktop.servers.port}
        assert set(page_loads) <= tunnels, "the page was loaded without the proxy"
        assert set(checks) <= tunnels, "the update check went around the proxy"
        assert set(downloads) <= tunnels, "the download went around the proxy"
    else:
        assert proxy.snapshot() == []
        assert not (set(page_loads + checks + downloads) & tunnels)
    assert proxy.refused == []
