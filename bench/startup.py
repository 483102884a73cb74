#!/usr/bin/env python3
"""Start-up time, memory and idle CPU of the client against a bare WebKitGTK
window on the same page.

For every variant (the client as built, the bare window of bench/bare_webview.c
with several rendering switches, ...) and over N runs, it measures:

  load      seconds from the exec of the program until the main page's load
            event reaches the demo chat server (demo/server.py, run inside
            this script, whose main page is served with one added script
            that reports the event);
  paint     seconds from the exec until the screen first shows the page (a
            window that is mapped but still blank does not count), read from
            the display every 100 ms;
  cpu-load  CPU seconds the whole process tree spent until the load;
  PSS       proportional set size of the whole process tree (the program and
            every descendant, WebKit's web and network processes included),
            3 s after the load;
  anon      the tree's anonymous memory at the same moment (heaps, stacks,
            JIT code): unlike PSS, it does not depend on which other
            processes of the machine map the same libraries;
  cpu-10s   CPU seconds (user + system) the tree spent in the 10 s after the
            load, while the page sits idle;
  procs     the processes in the tree.

Each run gets a fresh HOME and XDG folders, except the cache folder, which
each variant keeps across its runs as a user's machine does: Mesa's shader
cache lives there, and without it WebKit's GPU path on a software rasteriser
takes seconds longer to show its first frame. The first, unmeasured run of
every variant fills that cache; its figures are shown apart as the cold
start. All runs share one private Xvfb display and one private D-Bus session
bus, both started here. Runs of the variants are interleaved, so that a slow
spell of the machine hits every variant alike; the table gives medians and
ratios against a baseline variant.

Benchmarks report; they never fail: the exit status is 0 whatever the
figures, and a run that does not load is shown as missing.

    python3 bench/startup.py --build build/bench --runs 5

The client must have been built for https://127.0.0.1:PORT with
VELNA_SERVER_CERT set to --cert (the defaults match build/bench: port 47643
and the certificate in /tmp/velna-bench/, made here when missing).
"""

from __future__ import annotations

import argparse
import importlib.util
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEMO_SERVER = ROOT / "demo" / "server.py"

sys.path.insert(0, str(ROOT / "bench"))
from proctree import process_memory, process_name, process_tree, stat_fields  # noqa: E402

LOADED_PATH = "/bench/loaded"
PSS_DELAY = 3.0
IDLE_WINDOW = 10.0
LOAD_TIMEOUT = 60.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def load_demo_server():
    spec = importlib.util.spec_from_file_location("velna_demo_server", DEMO_SERVER)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


demo = load_demo_server()


class BenchSite(demo.Site):
    """The demo chat server's routes, with the main page reporting its load
    event: the page is served as it is, plus one script that calls
    LOADED_PATH with the number of the run that served it."""

    def __init__(self) -> None:
        super().__init__()
        self._cond = threading.Condition()
        self.run_id = 0
        self._loaded: dict[int, float] = {}

    def begin_run(self, run_id: int) -> None:
        with self._cond:
            self.run_id = run_id

    def wait_loaded(self, run_id: int, deadline: float, still_running) -> float | None:
        with self._cond:
            while run_id not in self._loaded:
                left = deadline - time.monotonic()
                if left <= 0 or not still_running():
                    return None
                self._cond.wait(min(left, 0.2))
            return self._loaded[run_id]

    def route(self, req):
        if req.path == LOADED_PATH:
            now = time.monotonic()
            run = req.arg("run")
            with self._cond:
                if run.isdigit():
                    self._loaded.setdefault(int(run), now)
                    self._cond.notify_all()
            return demo.Response.empty(204)
        resp = super().route(req)
        if req.path == demo.MAIN_PAGE_PATH and resp.status == 200:
            with self._cond:
                run_id = self.run_id
            reporter = ('<script>addEventListener("load", () => fetch("%s?run=%d", '
                        '{cache: "no-store"}));</script>\n</body>' % (LOADED_PATH, run_id))
            resp.body = resp.body.replace(b"</body>", reporter.encode(), 1)
        return resp


# ---------------------------------------------------------------------------
# The process tree


def tree_cpu(root: int) -> float:
    """utime + stime of every live process in the tree, plus what each has
    collected from its reaped children (cutime + cstime), in seconds."""
    ticks = 0
    for pid in process_tree(root):
        fields = stat_fields(pid)
        if fields:
            ticks += sum(int(fields[i]) for i in (11, 12, 13, 14))
    return ticks / CLOCK_TICKS


def tree_memory(root: int) -> tuple[float, float]:
    """(PSS, anonymous PSS) of the tree, in MiB."""
    pss = anon = 0.0
    for pid in process_tree(root):
        p, a = process_memory(pid)
        pss += p
        anon += a
    return pss, anon


def tree_names(root: int) -> list[str]:
    return [name for name in map(process_name, process_tree(root)) if name]


def pid_alive(pid: int) -> bool:
    fields = stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def stop_group(proc: subprocess.Popen, grace: float = 5.0) -> None:
    """Ends the process, its process group and every descendant (WebKit's
    helpers included), politely first."""
    pids = set(process_tree(proc.pid))
    pgid = proc.pid  # started with start_new_session, so it leads its group

    def signal_all(sig: int) -> None:
        try:
            os.killpg(pgid, sig)
        except OSError:
            pass
        for pid in pids:
            if pid != proc.pid and pid_alive(pid):
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass

    signal_all(signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        signal_all(signal.SIGKILL)
        proc.wait()
    deadline = time.monotonic() + grace
    while any(pid_alive(p) for p in pids if p != proc.pid):
        if time.monotonic() > deadline:
            signal_all(signal.SIGKILL)
            deadline = time.monotonic() + grace
        time.sleep(0.05)


# ---------------------------------------------------------------------------
# What the display shows


class Screen:
    """A minimal X11 client (no library needed) that reads rows of the root
    window, to tell when a page has been painted: a blank window is one flat
    colour, a painted page has text and its anti-aliasing."""

    ROW_STEP = 40          # rows read per poll: one every ROW_STEP pixels
    PAINTED_COLOURS = 12   # distinct colours that mean "something is drawn"

    def __init__(self, display: str) -> None:
        import socket
        import struct
        self._struct = struct
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.connect("/tmp/.X11-unix/X" + display.lstrip(":"))
        # Little-endian, protocol 11.0, no authorisation (our own Xvfb has none).
        self._sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            raise RuntimeError("the X server refused the connection")
        setup = self._read(struct.unpack_from("<H", head, 6)[0] * 4)
        vendor_len = struct.unpack_from("<H", setup, 16)[0]
        formats = setup[21]
        screen = 32 + (vendor_len + 3) // 4 * 4 + 8 * formats
        self.root = struct.unpack_from("<I", setup, screen)[0]
        self.width, self.height = struct.unpack_from("<HH", setup, screen + 20)

    def _read(self, n: int) -> bytes:
        data = bytearray()
        while len(data) < n:
            chunk = self._sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the X server closed the connection")
            data += chunk
        return bytes(data)

    def painted(self) -> bool:
        pack = self._struct.pack
        rows = range(self.ROW_STEP // 2, self.height, self.ROW_STEP)
        # GetImage (73), ZPixmap, one row each, sent together.
        self._sock.sendall(b"".join(pack("<BBHIhhHHI", 73, 2, 5, self.root, 0, y, self.width, 1, 0xFFFFFFFF)
                                    for y in rows))
        colours = set()
        for _ in rows:
            reply = self._read(32)
            if reply[0] != 1:
                raise RuntimeError("GetImage failed")
            data = self._read(self._struct.unpack_from("<I", reply, 4)[0] * 4)
            if len(colours) < self.PAINTED_COLOURS:
                colours.update(data[i:i + 3] for i in range(0, len(data), 4))
        return len(colours) >= self.PAINTED_COLOURS

    def close(self) -> None:
        self._sock.close()


# ---------------------------------------------------------------------------
# Variants and runs


@dataclass
class Variant:
    name: str
    kind: str  # "client" or "bare"
    args: list[str] = field(default_factory=list)
    env: dict[str, str] = field(default_factory=dict)
    note: str = ""
    binary: str | None = None  # another client binary than the built one


@dataclass
class Sample:
    load: float
    paint: float  # math.inf when the page was not seen before the end of the run
    cpu_load: float
    pss: float
    anon: float
    cpu_idle: float
    procs: list[str]
    own_load: float | None = None  # the bare window's own load-finished time


def default_variants() -> list[Variant]:
    return [
        Variant("client", "client", note="as built"),
        Variant("client-dmabuf-on", "client", env={"WEBKIT_DISABLE_DMABUF_RENDERER": "0"},
                note="the user turns WebKit's DMA-BUF renderer back on"),
        Variant("bare-defaults", "bare", note="WebKit defaults"),
        Variant("bare-dmabuf-off", "bare", ["--dmabuf", "off"], note="DMA-BUF renderer off"),
        Variant("bare-never", "bare", ["--policy", "never"], note="acceleration policy NEVER"),
        Variant("bare-dmabuf-off-never", "bare", ["--dmabuf", "off", "--policy", "never"],
                note="both"),
        Variant("bare-popup-shared", "bare", ["--dmabuf", "off", "--policy", "never", "--second-url", "{notif}"],
                note="+ hidden popup view, one web process"),
        Variant("bare-popup-separate", "bare",
                ["--dmabuf", "off", "--policy", "never", "--second-url", "{notif}", "--separate-process"],
                note="+ hidden popup view, its own web process"),
    ]


def parse_client_variant(text: str) -> Variant:
    """NAME:VAR=VALUE[,VAR=VALUE...][@PATH] -> a client variant run with those
    variables (and, with @PATH, another client binary)."""
    binary = None
    if "@" in text:
        text, binary = text.split("@", 1)
    name, _, assignments = text.partition(":")
    env = {}
    for item in filter(None, assignments.split(",")):
        key, sep, value = item.partition("=")
        if not sep:
            raise argparse.ArgumentTypeError("expected VAR=VALUE in %r" % item)
        env[key] = value
    return Variant(name, "client", env=env, note=" ".join("%s=%s" % kv for kv in env.items()), binary=binary)


class Bench:
    def __init__(self, opts, site: BenchSite, base_env: dict[str, str], workdir: Path,
                 screen: Screen) -> None:
        self.opts = opts
        self.screen = screen
        self.site = site
        self.base_env = base_env
        self.workdir = workdir
        self.origin = "https://127.0.0.1:%d" % opts.port
        self.run_counter = 0

    def command(self, variant: Variant) -> list[str]:
        if variant.kind == "client":
            return [variant.binary or str(self.opts.client)]
        args = [a.replace("{notif}", self.origin + demo.NOTIF_PAGE_PATH) for a in variant.args]
        return [str(self.opts.bare), "--cert", str(self.opts.cert), *args, self.origin + demo.MAIN_PAGE_PATH]

    def run_once(self, variant: Variant) -> Sample | None:
        self.run_counter += 1
        run_id = self.run_counter
        home = self.workdir / ("run-%03d" % run_id)
        env = dict(self.base_env)
        env.update({
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_CACHE_HOME": str(self.workdir / ("cache-" + variant.name)),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_STATE_HOME": str(home / ".local/state"),
        })
        env.update(variant.env)
        home.mkdir(parents=True)
        self.site.begin_run(run_id)
        # The previous run's windows must be gone from the screen first.
        deadline = time.monotonic() + 5
        while self.screen.painted() and time.monotonic() < deadline:
            time.sleep(0.05)
        log = open(home / "output.log", "w")
        own_load: list[float] = []

        start = time.monotonic()
        proc = subprocess.Popen(self.command(variant), env=env, cwd=home, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=log, start_new_session=True, text=True)

        def read_stdout() -> None:
            for line in proc.stdout:
                log.write(line)
                if line.startswith("loaded ") and not own_load:
                    own_load.append(float(line.split()[1]))

        reader = threading.Thread(target=read_stdout, daemon=True)
        reader.start()
        painted: list[float] = []
        alive = lambda: proc.poll() is None

        def poll_screen() -> None:
            if not painted and self.screen.painted():
                painted.append(time.monotonic())

        def sleep_until(deadline: float) -> None:
            while (now := time.monotonic()) < deadline:
                if painted:
                    time.sleep(deadline - now)
                    return
                poll_screen()
                time.sleep(max(0.0, min(0.1, deadline - time.monotonic())))

        try:
            loaded = None
            while loaded is None:
                poll_screen()
                loaded = self.site.wait_loaded(run_id, time.monotonic() + 0.1, alive)
                if loaded is None and (time.monotonic() > start + LOAD_TIMEOUT or not alive()):
                    print("  %s: no load report (exit status %s); see %s" %
                          (variant.name, proc.poll(), home / "output.log"), file=sys.stderr)
                    return None
            cpu_at_load = tree_cpu(proc.pid)
            sleep_until(loaded + PSS_DELAY)
            pss, anon = tree_memory(proc.pid)
            sleep_until(loaded + IDLE_WINDOW)
            cpu_idle = tree_cpu(proc.pid) - cpu_at_load
            procs = tree_names(proc.pid)
            # A page still blank at the end of the idle window counts as never painted.
            return Sample(load=loaded - start, paint=(painted[0] - start) if painted else math.inf,
                          cpu_load=cpu_at_load, pss=pss, anon=anon,
                          cpu_idle=cpu_idle, procs=procs,
                          own_load=(own_load[0] - start) if own_load else None)
        finally:
            stop_group(proc)
            reader.join(timeout=5)
            log.close()
            if not self.opts.keep:
                shutil.rmtree(home, ignore_errors=True)


# ---------------------------------------------------------------------------
# Display and session bus


def start_xvfb(display: str, env: dict[str, str]) -> subprocess.Popen:
    number = display.lstrip(":")
    socket_path = Path("/tmp/.X11-unix/X" + number)
    if Path("/tmp/.X%s-lock" % number).exists() or socket_path.exists():
        raise RuntimeError("display %s is in use; pick another with --display" % display)
    proc = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 15
    while not socket_path.exists():
        if proc.poll() is not None or time.monotonic() > deadline:
            stop_group(proc)
            raise RuntimeError("Xvfb %s did not start" % display)
        time.sleep(0.05)
    return proc


def start_session_bus(runtime_dir: Path, env: dict[str, str]) -> tuple[subprocess.Popen, str]:
    proc = subprocess.Popen(["dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                             "--nopidfile", "--address=unix:path=%s" % (runtime_dir / "bus"),
                             "--print-address=1"],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True, text=True)
    address = proc.stdout.readline().strip()
    if not address:
        stop_group(proc)
        raise RuntimeError("dbus-daemon did not start")
    return proc, address


def ensure_certificate(cert: Path, key: Path) -> None:
    if cert.is_file() and key.is_file():
        return
    cert.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    key.chmod(0o600)


# ---------------------------------------------------------------------------
# Report


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def show_paint(paint: float) -> str:
    return "not seen" if math.isinf(paint) else "%.3f s" % paint


def report(variants: list[Variant], samples: dict[str, list[Sample]], cold: dict[str, Sample],
           baseline: str, runs: int) -> None:
    metrics = [("load s", "load"), ("paint s", "paint"), ("cpu-load s", "cpu_load"), ("PSS MiB", "pss"),
               ("anon MiB", "anon"), ("cpu-10s s", "cpu_idle")]
    base = {attr: median([getattr(s, attr) for s in samples.get(baseline, [])]) for _, attr in metrics}

    def cell(value, ref, fmt):
        if value is None:
            return "-"
        if math.isinf(value):
            return "not seen"
        text = fmt % value
        if ref and not math.isinf(ref):
            text += " (%.2fx)" % (value / ref)
        return text

    header = ["variant", "n"] + [label for label, _ in metrics] + ["procs"]
    rows = []
    for v in variants:
        ss = samples.get(v.name, [])
        row = [v.name, "%d/%d" % (len(ss), runs)]
        for _, attr in metrics:
            fmt = "%.0f" if attr in ("pss", "anon") else ("%.3f" if attr in ("load", "paint") else "%.2f")
            row.append(cell(median([getattr(s, attr) for s in ss]), base[attr], fmt))
        procs = ss[-1].procs if ss else []
        web = sum(1 for p in procs if p.startswith("WebKitWebProces"))
        row.append("%d (%d web)" % (len(procs), web) if procs else "-")
        rows.append(row)
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
    print()
    print("Medians of %d runs; ratios against %s." % (runs, baseline))
    print(line(header))
    print(line(["-" * w for w in widths]))
    for r in rows:
        print(line(r))
    print()
    for v in variants:
        ss = samples.get(v.name, [])
        own = median([s.own_load for s in ss])
        extra = "; WebKit's own load-finished at %.3f s" % own if own is not None else ""
        loads = ", ".join("%.2f" % s.load for s in ss)
        paints = ", ".join("%.2f" % s.paint for s in ss)
        print("  %-24s %s%s; loads: %s; paints: %s" % (v.name, v.note, extra, loads, paints))
        if v.name in cold:
            c = cold[v.name]
            print("  %-24s cold start: load %.3f s, paint %s" % ("", c.load, show_paint(c.paint)))


# ---------------------------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "bench",
                        help="build folder holding bin/velna-chat and bin/bare_webview")
    parser.add_argument("--client", type=Path, help="the client (default: BUILD/bin/velna-chat)")
    parser.add_argument("--bare", type=Path, help="the bare window (default: BUILD/bin/bare_webview)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--port", type=int, default=47643)
    parser.add_argument("--display", default=":91")
    parser.add_argument("--cert", type=Path, default=Path("/tmp/velna-bench/cert.pem"))
    parser.add_argument("--key", type=Path, default=Path("/tmp/velna-bench/key.pem"))
    parser.add_argument("--only", help="comma-separated variant names to run")
    parser.add_argument("--client-variant", action="append", default=[], type=parse_client_variant,
                        metavar="NAME:VAR=VALUE,...[@PATH]",
                        help="adds a client variant run with these environment variables")
    parser.add_argument("--baseline", default="bare-dmabuf-off-never",
                        help="the variant the ratios are taken against")
    parser.add_argument("--no-warmup", dest="warmup", action="store_false",
                        help="skip the unmeasured first run of each variant, which fills its caches")
    parser.add_argument("--keep", action="store_true", help="keep each run's HOME and output")
    opts = parser.parse_args(argv)
    opts.client = opts.client or opts.build / "bin" / "velna-chat"
    opts.bare = opts.bare or opts.build / "bin" / "bare_webview"

    variants = default_variants() + opts.client_variant
    if opts.only:
        wanted = opts.only.split(",")
        unknown = set(wanted) - {v.name for v in variants}
        if unknown:
            parser.error("unknown variant(s): %s" % ", ".join(sorted(unknown)))
        variants = [v for v in variants if v.name in wanted]
    def needs(kind: str) -> bool:
        return any(v.kind == kind and not v.binary for v in variants)

    missing = [str(p) for p, kind in ((opts.client, "client"), (opts.bare, "bare"))
               if needs(kind) and not p.is_file()]
    if missing:
        print("startup: not built: %s (skipped)" % ", ".join(missing))
        return 0

    workdir = Path(tempfile.mkdtemp(prefix="velna-startup-"))
    runtime_dir = workdir / "runtime"
    runtime_dir.mkdir(mode=0o700)
    base_env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "DISPLAY": opts.display,
        "XDG_RUNTIME_DIR": str(runtime_dir),
        "HOME": str(workdir),
        # No accessibility bus: it would add a service of its own to every run.
        "NO_AT_BRIDGE": "1",
    }
    started: list[subprocess.Popen] = []
    server = None
    try:
        ensure_certificate(opts.cert, opts.key)
        site = BenchSite()
        server = demo.make_server(site, opts.port, str(opts.cert), str(opts.key))
        demo.serve_in_thread(server)
        started.append(start_xvfb(opts.display, base_env))
        screen = Screen(opts.display)
        bus, address = start_session_bus(runtime_dir, base_env)
        started.append(bus)
        base_env["DBUS_SESSION_BUS_ADDRESS"] = address

        bench = Bench(opts, site, base_env, workdir, screen)
        samples: dict[str, list[Sample]] = {}
        cold: dict[str, Sample] = {}
        for n in range(0 if opts.warmup else 1, opts.runs + 1):
            for v in variants:
                s = bench.run_once(v)
                if not s:
                    continue
                if n == 0:
                    cold[v.name] = s
                else:
                    samples.setdefault(v.name, []).append(s)
                print("%-6s %-24s load %.3f s  paint %s  PSS %4.0f MiB  cpu-10s %.2f s" %
                      ("cold" if n == 0 else "run %d" % n, v.name, s.load, show_paint(s.paint),
                       s.pss, s.cpu_idle), flush=True)
        baseline = opts.baseline if opts.baseline in samples else variants[0].name
        report(variants, samples, cold, baseline, opts.runs)
    except (RuntimeError, OSError, subprocess.CalledProcessError) as err:
        print("startup: %s (skipped)" % err)
    except KeyboardInterrupt:
        print("startup: interrupted")
    finally:
        if server is not None:
            server.shutdown()
            server.server_close()
        for proc in reversed(started):
            stop_group(proc)
        if not opts.keep:
            shutil.rmtree(workdir, ignore_errors=True)
        else:
            print("kept: %s" % workdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
