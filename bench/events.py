#!/usr/bin/env python3
"""Events per second through the real client: the page bridge, the bus and
the program's own listeners, both ways.

Each client given with --client runs in its own private session (Xvfb and
openbox shared, a private session bus with a tray host, a fresh home) against
the end-to-end tests' chat server, whose pages obey this script. For each,
with N events per figure:

  empty         the main page emits an event no one listens to, at most
                --window calls unanswered: answers per second (the bridge and
                the bus alone);
  update-tray   the same with "velna://update-tray" {"unread": i + 1, ...}:
                the program's real handler runs for each (state, tray image,
                tooltip, launcher count, badged window icon); afterwards
                the tray's tooltip must tell the last count (the last value
                wins, nothing is lost when the burst stops);
  close-to-tray "velna://set-close-to-tray" (its handler writes a marker);
  empty+tray    the popup's page emits empty events while the main page
                runs an update-tray burst: how much the tray work holds up
                everyone else's answers;
  relay         both pages emit numbered events to a name both listen to:
                the host's deliveries to the pages per second (the path of
                every emission of the program), each sender's numbers
                checked complete and in order at each listener.

Benchmarks report; they never fail. Compare clients inside one run: the
machine's load moves every figure.

    python3 bench/events.py --client before=/path/to/velna-chat \\
        --client after=build/e2e/bin/velna-chat --port 47540 --count 4000

Every client must have been built for https://127.0.0.1:PORT and to trust
--cert (scripts/test's build/e2e is, for its port).
"""

from __future__ import annotations

import argparse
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

DASH = "\u2014"


def rate(count: int, ms: float) -> float:
    return count / (ms / 1000.0) if ms > 0 else float("nan")


def run_client(name: str, binary: str, workdir: Path, servers: ChatServers, display: str,
               count: int, window: int) -> dict:
    home = make_home(workdir / "home")
    env = base_env(home)
    env["DISPLAY"] = display
    bus = SessionBus(workdir / "bus", env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    host = TrayHost(bus.address)
    hub = servers.hub
    hub.reset()
    client = Process([str(Path(binary).resolve())], env, workdir / "client.log", cwd=str(home))
    out: dict = {"client": name}
    try:
        main = hub.wait_page("main", timeout=60)
        notif = hub.wait_page("notif", timeout=60)
        assert main.wait_velna() and notif.wait_velna(), "no window.velna"
        item = host.wait_item()
        time.sleep(1.0)
        timeout = 30 + count / 50

        def many(page, event, tray=False):
            res = page.result(page.send("emitMany", event=event, count=count, window=window, tray=tray),
                              timeout=timeout)
            assert res.ok, res.error
            return res.value

        many(main, "bench:warm-up")  # the page's and the bridge's first calls are slower
        r = many(main, "bench:empty")
        out["empty"] = rate(count, r["ms"])
        out["failed"] = r["failed"]

        r = many(main, "velna://update-tray", tray=True)
        out["update-tray"] = rate(count, r["ms"])
        out["failed"] += r["failed"]
        want = "VELNA Chat %s %d messages non lus" % (DASH, count)
        t0 = time.monotonic()
        last_ok = wait_until(lambda: item.tooltip() == want, 60)
        out["tray-settle-s"] = time.monotonic() - t0
        out["last-value"] = "kept" if last_ok else "LOST (%r)" % item.tooltip()

        r = many(main, "velna://set-close-to-tray")
        out["close-to-tray"] = rate(count, r["ms"])
        out["failed"] += r["failed"]

        burst = main.send("emitMany", event="velna://update-tray", count=count, window=window, tray=True)
        time.sleep(0.2)
        r = many(notif, "bench:empty")
        out["empty+tray"] = rate(count, r["ms"])
        out["failed"] += r["failed"]
        assert main.result(burst, timeout=timeout).ok

        for page in (main, notif):
            assert page.result(page.send("listenInOrder", event="bench:relay")).ok
        a = main.send("emitNumbered", event="bench:relay", count=count, window=window, **{"from": "main"})
        b = notif.send("emitNumbered", event="bench:relay", count=count, window=window, **{"from": "notif"})
        for page, cmd in ((main, a), (notif, b)):
            res = page.result(cmd, timeout=timeout)
            assert res.ok, res.error
            out["failed"] += res.value["failed"]

        def heard(page):
            res = page.result(page.send("heardInOrder", event="bench:relay"))
            return res.value if res.ok else None

        lost = 0
        disorder = 0
        spans = []
        for page in (main, notif):
            wait_until(lambda: (h := heard(page)) and sum(h["heard"].values()) >= 2 * count, timeout)
            h = heard(page)
            lost += 2 * count - sum(h["heard"].values())
            disorder += h["outOfOrder"]
            spans.append(h["ms"])
        out["relay"] = rate(2 * count * 2, max(spans))
        out["relay-lost"] = lost
        out["relay-out-of-order"] = disorder
        out["alive"] = client.alive()
    except Exception as err:  # a benchmark reports; it does not fail
        out["error"] = "%s: %s" % (type(err).__name__, err)
        out["log"] = client.output()[-2000:]
    finally:
        client.stop()
        host.close()
        bus.stop()
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", action="append", required=True, metavar="NAME=PATH")
    parser.add_argument("--port", type=int, default=47540)
    parser.add_argument("--cert", default=str(ROOT / "build" / "e2e-cert" / "cert.pem"))
    parser.add_argument("--key", default=str(ROOT / "build" / "e2e-cert" / "key.pem"))
    parser.add_argument("--count", type=int, default=4000)
    parser.add_argument("--window", type=int, default=256)
    args = parser.parse_args()

    become_subreaper()
    before = descendants()
    work = Path(tempfile.mkdtemp(prefix="velna-events-"))
    xserver = XServer(work / "x")
    servers = ChatServers(args.port, args.cert, args.key)
    results = []
    try:
        for spec in args.client:
            name, _, path = spec.partition("=")
            results.append(run_client(name, path, work / name, servers, xserver.display,
                                      args.count, args.window))
    finally:
        servers.close()
        xserver.stop()
        kill_processes(descendants() - before)

    keys = ["empty", "update-tray", "close-to-tray", "empty+tray", "relay"]
    print("\nevents per second (%d events per figure, at most %d unanswered; relay: deliveries)"
          % (args.count, args.window))
    print("%-14s" % "" + "".join("%14s" % r["client"] for r in results)
          + ("  %s" % ("ratio %s/%s" % (results[-1]["client"], results[0]["client"])) if len(results) > 1 else ""))
    for key in keys:
        row = "%-14s" % key
        for r in results:
            row += "%14s" % ("%.0f" % r[key] if key in r else "-")
        if len(results) > 1 and key in results[0] and key in results[-1]:
            row += "%12.2f" % (results[-1][key] / results[0][key])
        print(row)
    for r in results:
        extra = {k: v for k, v in r.items() if k not in keys and k != "client"}
        print("%s: %s" % (r["client"], extra))
    return 0


if __name__ == "__main__":
    sys.exit(main())
