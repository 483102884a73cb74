#!/usr/bin/env python3
"""Memory of the client while a page creates and releases resources.

The main page of the real client (built for the end-to-end tests) creates a
resource and closes it, again and again: images of 16 x 16 pixels, menu
items and menus in turn, then, with --trays, tray icons (each a session-bus
connection of its own). After every batch the client's own process (where
the resources live; WebKit's processes are left out) is sampled: resident
memory (VmRSS) and its anonymous part (RssAnon), in KiB. A program that
releases what it made stays flat after the first batches warm its heaps.

Benchmarks report; they never fail: the exit status is 0 whatever the
figures.

    python3 bench/page_resources.py --total 100000 --batch 10000

It runs against build/e2e (VELNA_E2E_BIN, VELNA_E2E_PORT, VELNA_E2E_CERT
and VELNA_E2E_KEY as scripts/test sets them for the end-to-end tests), on a
private Xvfb display and session bus of its own.
"""

from __future__ import annotations

import argparse
import base64
import os
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from chat_server import ChatServers  # noqa: E402
from desktop import Process, SessionBus, XServer, base_env, make_home  # noqa: E402

MAIN_PAGE_PATH = "/vuexy/app-chat/standalone"


def status_kib(pid: int, field: str) -> int:
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--total", type=int, default=100_000, help="resources created and released")
    parser.add_argument("--batch", type=int, default=10_000, help="resources between two samples")
    parser.add_argument("--trays", type=int, default=0, help="tray icons created and released after")
    opts = parser.parse_args(argv)

    binary = Path(os.environ.get("VELNA_E2E_BIN", ROOT / "build" / "e2e" / "bin" / "velna-chat"))
    port = int(os.environ.get("VELNA_E2E_PORT", 47443))
    cert = os.environ.get("VELNA_E2E_CERT", str(ROOT / "build" / "e2e-cert" / "cert.pem"))
    key = os.environ.get("VELNA_E2E_KEY", str(ROOT / "build" / "e2e-cert" / "key.pem"))

    rgba = base64.b64encode(bytes(range(256)) * 4).decode()  # 16 x 16 x 4 bytes
    calls = [
        {"operation": "image.new", "args": {"width": 16, "height": 16, "rgba": rgba}},
        {"operation": "menu.newItem", "args": {"text": "_Item", "accelerator": "<Control>k"}},
        {"operation": "menu.new", "args": {}},
    ]

    with tempfile.TemporaryDirectory(prefix="velna-resources-") as tmp:
        work = Path(tmp)
        xserver = XServer(work / "x")
        servers = ChatServers(port, cert, key)
        env = base_env(make_home(work / "home"))
        env["DISPLAY"] = xserver.display
        bus = SessionBus(work / "bus", env)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        client = Process([str(binary)], env, work / "client.log", cwd=str(work / "home"))
        try:
            page = servers.hub.wait_page("main", timeout=60)
            assert page.wait_velna(30), "window.velna never appeared"
            pid = client.popen.pid
            time.sleep(2)
            print("%10s %10s %10s %8s" % ("resources", "VmRSS KiB", "RssAnon", "s/batch"))
            print("%10d %10d %10d %8s" % (0, status_kib(pid, "VmRSS"), status_kib(pid, "RssAnon"), "-"))
            done = 0
            samples = []
            while done < opts.total:
                n = min(opts.batch, opts.total - done)
                began = time.monotonic()
                res = page.result(page.send("churn", calls=calls, count=n), timeout=3600)
                if not res.ok:
                    print("the page failed: %s" % res.error)
                    break
                done += n
                rss, anon = status_kib(pid, "VmRSS"), status_kib(pid, "RssAnon")
                samples.append((rss, anon))
                print("%10d %10d %10d %8.1f" % (done, rss, anon, time.monotonic() - began))
            if opts.trays:
                began = time.monotonic()
                tray = [{"operation": "tray.new", "args": {"id": "bench", "tooltip": "bench"}}]
                res = page.result(page.send("churn", calls=tray, count=opts.trays), timeout=3600)
                print("%10s %10d %10d %8.1f  after %d tray icons%s" % (
                    "trays", status_kib(pid, "VmRSS"), status_kib(pid, "RssAnon"), time.monotonic() - began,
                    opts.trays, "" if res.ok else " (failed: %s)" % res.error))
            if len(samples) >= 3:
                base = samples[1]
                print("growth from the second sample to the last: VmRSS %+d KiB, RssAnon %+d KiB" % (
                    samples[-1][0] - base[0], samples[-1][1] - base[1]))
        finally:
            client.stop()
            bus.stop()
            servers.close()
            xserver.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
