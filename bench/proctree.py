"""A process and its descendants as /proc tells them: the tree, each
process's memory and name. Shared by the benchmarks that measure the
client's whole process tree."""

from __future__ import annotations

import os


def stat_fields(pid: int) -> list[str] | None:
    """The fields of /proc/PID/stat after the command name (the state
    first), or None once the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; fields follow the last ')'.
    try:
        return text[text.rindex(")") + 2:].split()
    except ValueError:
        return None


def process_tree(root: int) -> list[int]:
    """`root` and every process below it, parents before their children."""
    children: dict[int, list[int]] = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields(int(name))
        if fields:
            children.setdefault(int(fields[1]), []).append(int(name))
    tree = [root]
    i = 0
    while i < len(tree):
        tree.extend(children.get(tree[i], []))
        i += 1
    return tree


def process_memory(pid: int) -> tuple[float, float]:
    """(PSS, anonymous PSS) of one process in MiB; zeros once it is gone."""
    pss = anon = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    pss += int(rest.split()[0])
                elif key == "Pss_Anon":
                    anon += int(rest.split()[0])
    except (OSError, ValueError):
        return 0.0, 0.0
    return pss / 1024, anon / 1024


def process_name(pid: int) -> str:
    """The process's command name, "" once it is gone."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""
