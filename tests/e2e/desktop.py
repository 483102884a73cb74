"""The test's desktop: an X server with a window manager, a private session
bus, a private home, and the client processes started in it.

Every process is started in a process group of its own and killed as a group
when its owner stops. The test process is also made a child subreaper, so
that a process that leaves its group (a web process in a sandbox of its own)
is still found among our descendants and killed.
"""

from __future__ import annotations

import ctypes
import os
import select
import shutil
import signal
import subprocess
import time
from pathlib import Path

from Xlib import Xatom

from xwin import X11

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper() -> None:
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def descendants(root: int | None = None) -> set[int]:
    """Every living process below `root` (this process by default)."""
    root = os.getpid() if root is None else root
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name may hold spaces and parentheses; fields resume
        # after the last ")".
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) < 2:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found: set[int] = set()
    todo = [root]
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in found:
                found.add(child)
                todo.append(child)
    return found


def kill_processes(pids: set[int]) -> None:
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    # Reap those that were handed to us as orphans; the others belong to
    # their own parents (Popen objects reap theirs).
    for pid in pids:
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


class Process:
    """A process in a group of its own, with its output in a file."""

    def __init__(self, argv: list[str], env: dict[str, str], log: Path, **kwargs) -> None:
        self.argv = argv
        self.log_path = log
        self._log = open(log, "wb")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self._log,
                                      stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        self.pid = self.popen.pid

    def alive(self) -> bool:
        return self.popen.poll() is None

    def wait_exit(self, timeout: float) -> int | None:
        """The exit status, or None if the process is still running."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, grace: float = 2.0) -> None:
        if self.alive():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if self.wait_exit(grace) is None:
                try:
                    os.killpg(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.popen.wait(5)
        # Anything left in the group (helpers of a process that has ended).
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self._log.close()

    def output(self) -> str:
        try:
            return self.log_path.read_text("utf-8", "replace")
        except OSError:
            return ""


def read_line(fd: int, process: Process, timeout: float) -> str:
    """The first line a starting process writes to `fd` (which this function
    closes), or "" when it ends or stays silent."""
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.2)[0]:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                data += chunk
            elif not process.alive():
                break
    finally:
        os.close(fd)
    return data.decode("utf-8", "replace").strip()


def base_env(home: Path) -> dict[str, str]:
    """A clean environment: nothing of the developer's session leaks in."""
    env = {
        "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME": str(home),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_DATA_HOME": str(home / ".local" / "share"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "XDG_RUNTIME_DIR": str(home / "runtime"),
        # Settings stay in memory: the private bus has no settings daemon.
        "GSETTINGS_BACKEND": "memory",
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    return env


def make_home(home: Path) -> Path:
    home.mkdir(parents=True, exist_ok=True)
    for sub in (".config", ".local/share", ".cache"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    runtime = home / "runtime"
    runtime.mkdir(exist_ok=True)
    os.chmod(runtime, 0o700)
    return home


class XServer:
    """Xvfb on a free display, with openbox managing its windows."""

    def __init__(self, workdir: Path, size: str = "1920x1080x24") -> None:
        self.workdir = workdir
        home = make_home(workdir / "home")
        read_fd, write_fd = os.pipe()
        env = base_env(home)
        self.xvfb = Process(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size,
                             "-nolisten", "tcp", "-noreset"],
                            env, workdir / "xvfb.log", pass_fds=(write_fd,))
        os.close(write_fd)
        number = read_line(read_fd, self.xvfb, 15)
        if not number:
            self.xvfb.stop()
            raise RuntimeError("Xvfb did not start: " + self.xvfb.output())
        self.display = ":" + number
        env["DISPLAY"] = self.display
        self.openbox = Process(["openbox", "--sm-disable"], env, workdir / "openbox.log")
        self._wait_for_wm()

    def _wait_for_wm(self) -> None:
        x = X11(self.display)
        try:
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                check = x._prop(x.root, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)
                if check is not None and len(check):
                    return
                if not self.openbox.alive():
                    break
                time.sleep(0.1)
            raise RuntimeError("openbox did not start: " + self.openbox.output())
        finally:
            x.close()

    def stop(self) -> None:
        self.openbox.stop()
        self.xvfb.stop()


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A private session bus. It activates no service: what a test needs on
    the bus, the test provides."""

    def __init__(self, workdir: Path, env: dict[str, str]) -> None:
        workdir.mkdir(parents=True, exist_ok=True)
        config = workdir / "bus.conf"
        config.write_text(BUS_CONFIG % workdir)
        read_fd, write_fd = os.pipe()
        self.process = Process(["dbus-daemon", "--nofork", "--config-file=%s" % config,
                                "--print-address=%d" % write_fd],
                               env, workdir / "dbus.log", pass_fds=(write_fd,))
        os.close(write_fd)
        address = read_line(read_fd, self.process, 10)
        if not address:
            self.process.stop()
            raise RuntimeError("dbus-daemon did not start: " + self.process.output())
        self.address = address

    def stop(self) -> None:
        self.process.stop()


def have_tools(*names: str) -> list[str]:
    return [n for n in names if shutil.which(n) is None]
