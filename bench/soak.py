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

--traffic keeps only some of these parts (tray, relay, popup, task): a
growth's source shows in the run that still has it.

--bare PATH runs the bare WebKitGTK window of bench/bare_webview.c in the
client's place, in the same private session, on the main page the client
loads, with the client's rendering switches and view settings. Every
--bare-cycle seconds it opens a task window on its own (a toplevel window
whose view is related to the main one, as the client's task windows are),
loads the task page the client's task windows load (one fixed task) and
destroys the window a second after the load has finished. No page traffic
is sent: whatever grows then is the engine's, not the client's.

The tree's PSS and anonymous PSS (the program, WebKit's web and network
processes) are sampled every --interval seconds and printed as they come,
with the growth after --settle minutes (the slope over those samples); with
--bare, the "cycles" column counts the task windows closed so far. A
benchmark: it reports, it never fails.

    python3 bench/soak.py --bin build/e2e/bin/velna-chat --port 47540 --minutes 60
    python3 bench/soak.py --bare build/bench/bin/bare_webview --port 47540 --minutes 35
"""

from __future__ import annotations

import argparse
import glob
import os
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from chat_server import ChatServers, demo  # noqa: E402
from desktop import (Process, SessionBus, XServer, base_env, become_subreaper,  # noqa: E402
                     descendants, kill_processes, make_home)
from tray_host import TrayHost, wait_until  # noqa: E402
from xwin import X11  # noqa: E402

sys.path.insert(0, str(ROOT / "bench"))
from proctree import process_memory, process_name, process_tree  # noqa: E402

# The task the bare window's task windows show; the client's soak cycles seven.
BARE_TASK_ID = 40


def tree_memory(root: int) -> dict:
    """The tree's PSS and anonymous PSS in MiB, its number of processes, and
    the anonymous PSS of the program alone, of its web processes and of its
    network process (where a growth lives)."""
    out = {"pss": 0.0, "anon": 0.0, "procs": 0, "ui": 0.0, "web": 0.0, "net": 0.0}
    for pid in process_tree(root):
        pss, anon = process_memory(pid)
        out["pss"] += pss
        out["anon"] += anon
        out["procs"] += 1
        name = process_name(pid)
        if pid == root:
            out["ui"] += anon
        elif name.startswith("WebKitWebProces"):
            out["web"] += anon
        elif name.startswith("WebKitNetworkPr"):
            out["net"] += anon
    return out


def bare_argv(args: argparse.Namespace, origin: str) -> list[str]:
    """The bare window's command line: the client's main page and task
    page, and the switches the client takes on this machine (without a DRM
    render node it turns the DMA-BUF renderer off and acceleration to never)."""
    argv = [str(Path(args.bare).resolve()), "--cert", str(Path(args.cert).resolve()), "--client-settings"]
    if not any(os.access(node, os.R_OK | os.W_OK) for node in glob.glob("/dev/dri/renderD*")):
        argv += ["--dmabuf", "off", "--policy", "never"]
    argv += ["--cycle-url", origin + demo.TASK_PAGE_PREFIX + str(BARE_TASK_ID),
             "--cycle-seconds", str(args.bare_cycle), origin + demo.MAIN_PAGE_PATH]
    return argv


def bare_counts(output: str) -> dict:
    """The bare window's task windows so far, from its output: opened,
    loaded and closed, and the last count of finalized windows and views."""
    counts = {"opened": 0, "loaded": 0, "closed": 0, "finalized": ""}
    for line in output.splitlines():
        words = line.split()
        if len(words) >= 3 and words[0] == "cycle" and words[1] in counts:
            counts[words[1]] += 1
            if words[1] == "closed":
                counts["finalized"] = line.partition(": ")[2]
    return counts


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "e2e" / "bin" / "velna-chat"))
    parser.add_argument("--bare", help="the bare window (bench/bare_webview.c) in the client's place")
    parser.add_argument("--bare-cycle", type=float, default=10.0,
                        help="seconds between the bare window's task windows")
    parser.add_argument("--port", type=int, default=47540)
    parser.add_argument("--cert", default=str(ROOT / "build" / "e2e-cert" / "cert.pem"))
    parser.add_argument("--key", default=str(ROOT / "build" / "e2e-cert" / "key.pem"))
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--interval", type=float, default=60, help="seconds between samples")
    parser.add_argument("--cycle", type=float, default=2.0, help="seconds per traffic cycle")
    parser.add_argument("--traffic", default="tray,relay,popup,task",
                        help="which of the cycle's parts run (to find what a growth comes with)")
    parser.add_argument("--settle", type=float, default=10, help="minutes after which growth is counted")
    args = parser.parse_args()
    traffic = set(args.traffic.split(","))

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
    if args.bare:
        argv = bare_argv(args, servers.origin)
        print("bare window: " + " ".join(argv), flush=True)
    else:
        argv = [str(Path(args.bin).resolve())]
    client = Process(argv, env, work / "client.log", cwd=str(home))
    samples: list[tuple[float, dict]] = []
    cycles = 0
    try:
        hub = servers.hub
        main_page = hub.wait_page("main", timeout=60)
        if args.bare:
            print("bare window: pid %d, main page loaded" % client.pid, flush=True)
        else:
            notif = hub.wait_page("notif", timeout=60)
            assert main_page.wait_velna() and notif.wait_velna(), "no window.velna"
            host.wait_item()
            for page in (main_page, notif):
                page.result(page.send("listenQuietly", event="soak:relay"))
        start = time.monotonic()
        next_sample = start
        end = start + args.minutes * 60
        task_page = None
        print("minute   PSS MiB  anon MiB  procs   UI anon  web anon  net anon  cycles", flush=True)
        while True:
            now = time.monotonic()
            if now >= next_sample:
                if args.bare:
                    cycles = bare_counts(client.output())["closed"]
                m = tree_memory(client.pid)
                samples.append(((now - start) / 60, m))
                print("%6.1f  %8.1f  %8.1f  %5d  %8.1f  %8.1f  %8.1f  %6d"
                      % (samples[-1][0], m["pss"], m["anon"], m["procs"], m["ui"], m["web"], m["net"], cycles),
                      flush=True)
                next_sample += args.interval
            if now >= end or not client.alive():
                break
            if args.bare:
                # The bare window opens and closes its task windows itself.
                time.sleep(max(0.0, min(next_sample, end) - time.monotonic()))
                continue
            cycle_start = now
            if "tray" in traffic:
                main_page.result(main_page.send("emitMany", event="velna://update-tray", count=100, window=32,
                                                tray=True), timeout=60)
            if "relay" in traffic:
                main_page.result(main_page.send("emitMany", event="soak:relay", count=100, window=32),
                                 timeout=60)
            # The test pages keep every delivery for the tests; not here.
            for page in (main_page, notif):
                page.result(page.send("forgetDeliveries"), timeout=30)
            if "popup" in traffic:
                main_page.emit("velna://notif-resize", {"width": 380, "height": 100 + cycles % 50})
                main_page.emit("velna://notif-empty", None)
            if "task" in traffic and cycles % 5 == 0:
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
        if args.bare:
            counts = bare_counts(client.output())
            try:
                on_screen = len([w for w in x11.windows(pid=client.pid) if w.title.startswith("bare task")])
            except Exception:  # a benchmark reports what it can
                on_screen = -1
            print("bare window: %d task windows opened, %d loaded, %d closed (%s); %d task pages reached the "
                  "server; task windows on screen at the end: %d"
                  % (counts["opened"], counts["loaded"], counts["closed"], counts["finalized"] or "none",
                     len(servers.hub.loaded_pages("task")), on_screen),
                  flush=True)
        client.stop()
        host.close()
        bus.stop()
        x11.close()
        servers.close()
        xserver.stop()
        kill_processes(descendants() - before)

    settled = [s for s in samples if s[0] >= args.settle]
    if len(settled) >= 3:
        minutes = [m for m, _ in settled]

        def per_hour(key: str) -> float:
            # The least-squares slope over every sample after --settle: the
            # web process's collections make single samples jump.
            values = [m[key] for _, m in settled]
            mx, my = sum(minutes) / len(minutes), sum(values) / len(values)
            spread = sum((x - mx) ** 2 for x in minutes)
            return 60 * sum((x - mx) * (y - my) for x, y in zip(minutes, values)) / spread if spread else 0.0

        print("growth after minute %.1f (slope over %d samples, MiB/h): PSS %+.1f, anon %+.1f; anon of the "
              "program %+.1f, of the web processes %+.1f, of the network process %+.1f; %d cycles"
              % (minutes[0], len(settled), per_hour("pss"), per_hour("anon"), per_hour("ui"), per_hour("web"),
                 per_hour("net"), cycles))
    return 0


if __name__ == "__main__":
    sys.exit(main())
