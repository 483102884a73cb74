#!/usr/bin/env python3
"""Memory of the client's whole process tree over time, under steady traffic.

One client, in a private session like the end-to-end tests' (Xvfb and
openbox, a private session bus with a tray host, a fresh home), against their
chat server. Every cycle (about --cycle seconds):

  - the main page sends 100 tray updates and 100 events that both pages
    hear (deliveries to the pages);
  - the popup is sized and shown ("velna://notif-resize"), then hidden
    ("velna://notif-empty");
  - every fifth cycle a task window is opened and, once it has loaded,
    closed again by the window manager.

The tree's PSS and anonymous PSS (the program, WebKit's web and network
processes) are sampled every --interval seconds and printed as they come,
with the growth since the sample at --settle minutes. A benchmark: it
reports, it never fails.

    python3 bench/soak.py --bin build/e2e/bin/velna-chat --port 47540 --minutes 60
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from chat_server import ChatServers  # noqa: E402
from desktop import (Process, SessionBus, XServer, base_env, become_subreaper,  # noqa: E402
                     descendants, kill_processes, make_home)
from tray_host import TrayHost, wait_until  # noqa: E402
from xwin import X11  # noqa: E402


def process_tree(root: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        children.setdefault(int(fields[1]), []).append(int(name))
    tree = [root]
    i = 0
    while i < len(tree):
        tree.extend(children.get(tree[i], []))
        i += 1
    return tree


def tree_memory(root: int) -> tuple[float, float, int]:
    """(PSS, anonymous PSS) in MiB, and the number of processes."""
    pss = anon = 0
    pids = process_tree(root)
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key == "Pss":
                        pss += int(rest.split()[0])
                    elif key == "Pss_Anon":
                        anon += int(rest.split()[0])
        except (OSError, ValueError):
            continue
    return pss / 1024, anon / 1024, len(pids)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "e2e" / "bin" / "velna-chat"))
    parser.add_argument("--port", type=int, default=47540)
    parser.add_argument("--cert", default=str(ROOT / "build" / "e2e-cert" / "cert.pem"))
    parser.add_argument("--key", default=str(ROOT / "build" / "e2e-cert" / "key.pem"))
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--interval", type=float, default=60, help="seconds between samples")
    parser.add_argument("--cycle", type=float, default=2.0, help="seconds per traffic cycle")
    parser.add_argument("--settle", type=float, default=10, help="minutes after which growth is counted")
    args = parser.parse_args()

    become_subreaper()
    before = descendants()
    work = Path(tempfile.mkdtemp(prefix="velna-soak-"))
    xserver = XServer(work / "x")
    servers = ChatServers(args.port, args.cert, args.key)
    home = make_home(work / "home")
    env = base_env(home)
    env["DISPLAY"] = xserver.display
    bus = SessionBus(work / "bus", env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    host = TrayHost(bus.address)
    x11 = X11(xserver.display)
    client = Process([args.bin], env, work / "client.log", cwd=str(home))
    samples: list[tuple[float, float, float, int]] = []
    cycles = 0
    try:
        hub = servers.hub
        main_page = hub.wait_page("main", timeout=60)
        notif = hub.wait_page("notif", timeout=60)
        assert main_page.wait_velna() and notif.wait_velna(), "no window.velna"
        host.wait_item()
        for page in (main_page, notif):
            page.result(page.send("listenQuietly", event="soak:relay"))
        start = time.monotonic()
        next_sample = start
        end = start + args.minutes * 60
        task_page = None
        print("minute   PSS MiB  anon MiB  procs  cycles", flush=True)
        while True:
            now = time.monotonic()
            if now >= next_sample:
                pss, anon, procs = tree_memory(client.pid)
                samples.append(((now - start) / 60, pss, anon, procs))
                print("%6.1f  %8.1f  %8.1f  %5d  %6d" % (samples[-1] + (cycles,)), flush=True)
                next_sample += args.interval
            if now >= end or not client.alive():
                break
            cycle_start = now
            main_page.result(main_page.send("emitMany", event="velna://update-tray", count=100, window=32,
                                            tray=True), timeout=60)
            main_page.result(main_page.send("emitMany", event="soak:relay", count=100, window=32), timeout=60)
            main_page.emit("velna://notif-resize", {"width": 380, "height": 100 + cycles % 50})
            main_page.emit("velna://notif-empty", None)
            if cycles % 5 == 0:
                main_page.emit("velna://open-task", {"taskId": 40 + cycles % 7})
                task_page = hub.wait_page("task", timeout=30, after=task_page)
                win = wait_until(lambda: [w for w in x11.windows(pid=client.pid)
                                          if w.title.startswith("e2e task")], 20)
                for w in win or []:
                    x11.close_window(w)
                wait_until(lambda: not [w for w in x11.windows(pid=client.pid)
                                        if w.title.startswith("e2e task")], 20)
            cycles += 1
            time.sleep(max(0.0, args.cycle - (time.monotonic() - cycle_start)))
    except Exception as err:  # a benchmark reports; it does not fail
        print("stopped: %s: %s" % (type(err).__name__, err))
        print(client.output()[-2000:])
    finally:
        client.stop()
        host.close()
        bus.stop()
        x11.close()
        servers.close()
        xserver.stop()
        kill_processes(descendants() - before)

    settled = [s for s in samples if s[0] >= args.settle]
    if len(settled) >= 2:
        (m0, p0, a0, _), (m1, p1, a1, _) = settled[0], settled[-1]
        hours = (m1 - m0) / 60
        print("after minute %.1f: PSS %+.1f MiB (%+.1f MiB/h), anon %+.1f MiB (%+.1f MiB/h), %d cycles"
              % (m0, p1 - p0, (p1 - p0) / hours if hours else 0, a1 - a0, (a1 - a0) / hours if hours else 0,
                 cycles))
    return 0


if __name__ == "__main__":
    sys.exit(main())
