"""Fixtures of the install tests: a build folder of the client (build/e2e
unless VELNA_TEST_BUILD names another), its build options, and its install
under a temporary prefix made by `cmake --install`, as a user or a package
would make it."""

from __future__ import annotations

import os
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
VERSION = "1.0.11"
# The icon theme's sizes, and those the program itself embeds.
THEME_ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


@dataclass(frozen=True)
class Build:
    folder: Path
    identifier: str
    origin: str
    bundle_type: str

    @property
    def binary(self) -> Path:
        return self.folder / "bin" / "velna-chat"


def read_cache(folder: Path) -> dict[str, str]:
    values = {}
    for line in (folder / "CMakeCache.txt").read_text().splitlines():
        m = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line)
        if m:
            values[m.group(1)] = m.group(2)
    return values


@pytest.fixture(scope="session")
def build() -> Build:
    folder = Path(os.environ.get("VELNA_TEST_BUILD") or REPO / "build" / "e2e")
    if not (folder / "CMakeCache.txt").is_file():
        pytest.fail("no build in %s: run scripts/test (or set VELNA_TEST_BUILD)" % folder, pytrace=False)
    cache = read_cache(folder)
    return Build(folder, cache["VELNA_APP_IDENTIFIER"], cache["VELNA_SERVER_ORIGIN"],
                 cache["VELNA_BUNDLE_TYPE"])


def cmake_install(build: Build, prefix: Path) -> None:
    subprocess.run(["cmake", "--build", str(build.folder), "--target", "velna-chat", "velna_install_files"],
                   check=True, stdout=subprocess.DEVNULL)
    out = subprocess.run(["cmake", "--install", str(build.folder), "--prefix", str(prefix)],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr


@pytest.fixture(scope="session")
def prefix(build, tmp_path_factory) -> Path:
    """The build installed under a fresh prefix."""
    path = tmp_path_factory.mktemp("install") / "usr"
    cmake_install(build, path)
    return path


def files_under(root: Path) -> set[str]:
    return {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}


def layout(identifier: str, bundle_type: str = "bin") -> set[str]:
    """Every file `cmake --install` writes under its prefix; a package build
    adds the documents Debian asks of a package."""
    files = {
        "bin/velna-chat",
        "share/applications/%s.desktop" % identifier,
        "share/metainfo/%s.metainfo.xml" % identifier,
        "share/man/man1/velna-chat.1.gz",
        "share/icons/hicolor/scalable/apps/%s.svg" % identifier,
    }
    files |= {"share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, identifier) for n in THEME_ICON_SIZES}
    if bundle_type == "deb":
        files |= {"share/doc/velna-chat/copyright", "share/doc/velna-chat/changelog.gz"}
    return files
