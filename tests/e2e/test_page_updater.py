"""The updater's page operations against the test server's signed releases:
the same service and checks as the program's own update (test_update.py,
whose fixtures these tests share)."""

from __future__ import annotations

import time

from conftest import MAIN_TITLE
from test_update import (ARGS, NEWER_VERSION, emit, install, new_package, offer, process_state,  # noqa: F401
                         releases, sign_release, start_installed, update_client, update_key, wait_until)


def main_page(hub):
    page = hub.wait_page("main")
    assert page.wait_velna()
    return page


def heard_through(page, command: int, last: str) -> list[dict] | None:
    """The channel's events in the order the page heard them, once the first
    named `last` and every report the page made before it have reached the
    test server; None until then. Each report is a request of its own, and
    under load a later one may arrive first."""
    events = sorted(page.channel_events(command), key=lambda e: e["seq"])
    ends = [e["seq"] for e in events if e["event"] == last]
    if not ends:
        return None
    seen = {r.get("seq") for r in page.reports}
    if any(seq not in seen for seq in range(1, ends[0])):
        return None
    return events


def test_check_download_with_progress_then_install_restarts_into_it(desktop, hub, servers, releases, install,
                                                                    update_key, tmp_path, x11):
    package = new_package(install)
    offer(releases, sign_release(tmp_path, update_key, package, servers.origin))
    # Started at logon (hidden), then opened by the user, who is to find it
    # shown again after the restart.
    client = start_installed(desktop, install, "--minimized", *ARGS)
    page = main_page(hub)
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=False)
    emit(page, "velna://open-conversation")
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=True)

    res = page.call("updater.check", timeout=30)
    assert res.ok, res.error
    assert res.value["version"] == NEWER_VERSION and res.value["currentVersion"] == "1.0.11"
    assert res.value["notes"] == "Corrections"

    command, res = page.call_with_channel("updater.download", timeout=120)
    assert res.ok, res.error
    # Deliveries and the answer travel apart: the last may come after it.
    events = hub.wait_for(lambda: heard_through(page, command, "updater:finished"), 10)
    assert events, page.channel_events(command)
    names = [e["event"] for e in events]
    assert names[0] == "updater:started" and names[-1] == "updater:finished", names
    assert events[0]["payload"]["contentLength"] == len(package)
    progress = [e["payload"]["received"] for e in events if e["event"] == "updater:progress"]
    assert progress == sorted(progress) and progress[-1] == len(package)
    assert install.exe.read_bytes() == install.original, "a download alone must not install"

    res = page.call("updater.install", timeout=60)
    assert res.ok, res.error
    wait_until(lambda: install.exe.read_bytes() == package, 30, "the new executable")
    # The program restarts into it, with its arguments but "--minimized",
    # and loads its page in the window shown.
    assert hub.wait_page("main", after=page, timeout=90).wait_velna()
    assert process_state(client.pid) == (str(install.exe), [str(install.exe), *ARGS])
    x11.wait_window(pid=client.pid, title=MAIN_TITLE, viewable=True, timeout=30)
    assert client.alive()


def test_a_package_that_does_not_match_its_signature_is_refused(desktop, hub, servers, releases, install,
                                                                update_key, tmp_path):
    package = new_package(install)
    offer(releases, sign_release(tmp_path, update_key, package, servers.origin), served=package + b"tampered")
    start_installed(desktop, install, *ARGS)
    page = main_page(hub)
    assert page.call("updater.check", timeout=30).ok
    res = page.call("updater.downloadAndInstall", timeout=120)
    assert not res.ok and res.error.startswith("updater.downloadAndInstall: "), res
    print(res.error)
    time.sleep(1)
    assert install.exe.read_bytes() == install.original
    assert sorted(p.name for p in install.folder.iterdir()) == ["velna-chat"]


def test_no_release_is_null_and_download_needs_one(desktop, hub, releases, install):
    start_installed(desktop, install)
    page = main_page(hub)
    res = page.call("updater.check", timeout=30)
    assert res.ok and res.value is None, res
    res = page.call("updater.download")
    assert not res.ok and res.error.startswith("updater.download: no update"), res
