"""The Windows executable's resources, compiled by MinGW-w64's windres and
linked into a resource-only DLL, then read back with icoutils' wrestool and
icotool: the icon group 32512 with its six images drawn from the icon art,
the version information, and the manifest."""

from __future__ import annotations

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import REPO, VERSION

sys.path.insert(0, str(REPO / "src" / "shell" / "win32" / "resources"))
from make_ico import read_png_rgba  # noqa: E402

ICON_GROUP = 32512
ICON_ORDER = (32, 16, 24, 48, 64, 256)
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
STRINGS = {
    "CompanyName": "velna",
    "FileDescription": "VELNA Chat",
    "FileVersion": VERSION,
    "ProductName": "VELNA Chat",
    "ProductVersion": VERSION,
}


@pytest.fixture(scope="module")
def dll(build, tmp_path_factory) -> Path:
    out = subprocess.run(["cmake", "--build", str(build.folder), "--target", "velna_windows_resources"],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    obj = build.folder / "win32-resources" / "velna-chat.res.o"
    path = tmp_path_factory.mktemp("win32") / "resources.dll"
    subprocess.run(["x86_64-w64-mingw32-ld", "-shared", "-e", "0", "-o", str(path), str(obj)],
                   check=True)
    return path


def listing(dll: Path) -> list[tuple[int, int, int]]:
    out = subprocess.run(["wrestool", "-l", str(dll)], capture_output=True, text=True, check=True).stdout
    rows = re.findall(r"--type=(\d+) --name=(\d+) --language=(\d+)", out)
    return sorted((int(t), int(n), int(lang)) for t, n, lang in rows)


def extract(dll: Path, kind: int, name: int, raw: bool = True) -> bytes:
    args = ["wrestool", "-x", "--type=%d" % kind, "--name=%d" % name, str(dll)]
    if raw:
        args.insert(2, "--raw")
    return subprocess.run(args, capture_output=True, check=True).stdout


def group_entries(data: bytes) -> list[dict]:
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1)
    assert len(data) == 6 + 14 * count
    entries = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append({"width": w or 256, "height": h or 256, "colours": colours, "planes": planes,
                        "bits": bits, "bytes": size, "id": icon_id})
    return entries


def image_rgba(data: bytes) -> tuple[int, bytes]:
    """(size, RGBA rows top to bottom) of an RT_ICON image, PNG or bitmap."""
    if data.startswith(b"\x89PNG"):
        width, height, rgba = read_png_rgba(data)
        assert width == height
        return width, rgba
    header, width, height, planes, bits = struct.unpack_from("<IiiHH", data, 0)
    assert (header, planes, bits) == (40, 1, 32)
    assert height == 2 * width, "colour rows and mask"
    stride = width * 4
    rows = [data[40 + y * stride:40 + (y + 1) * stride] for y in range(width)]
    rgba = bytearray()
    for row in reversed(rows):
        for x in range(width):
            b, g, r, a = row[4 * x:4 * x + 4]
            rgba += bytes((r, g, b, a))
    return width, bytes(rgba)


def test_resources_are_the_icon_group_its_images_the_version_and_the_manifest(dll):
    expected = [(RT_ICON, n, 0) for n in range(1, 7)]
    expected += [(RT_GROUP_ICON, ICON_GROUP, 0), (RT_VERSION, 1, 0), (RT_MANIFEST, 1, 0)]
    assert listing(dll) == sorted(expected)


def test_icon_group_holds_the_art_at_six_sizes_in_order(dll, tmp_path):
    entries = group_entries(extract(dll, RT_GROUP_ICON, ICON_GROUP))
    assert [e["width"] for e in entries] == list(ICON_ORDER)
    for entry in entries:
        assert entry["height"] == entry["width"]
        assert (entry["bits"], entry["planes"], entry["colours"]) == (32, 1, 0)
        data = extract(dll, RT_ICON, entry["id"])
        assert len(data) == entry["bytes"]
        size, rgba = image_rgba(data)
        assert size == entry["width"]
        art = read_png_rgba((REPO / "icons" / ("%dx%d.png" % (size, size))).read_bytes())
        assert art == (size, size, rgba), "image %d is not icons/%dx%d.png" % (size, size, size)

    # icotool, reading the group as an .ico file, sees the same.
    ico = tmp_path / "group.ico"
    ico.write_bytes(extract(dll, RT_GROUP_ICON, ICON_GROUP, raw=False))
    out = subprocess.run(["icotool", "-l", str(ico)], capture_output=True, text=True, check=True).stdout
    seen = re.findall(r"--width=(\d+) --height=(\d+) --bit-depth=(\d+)", out)
    assert seen == [(str(n), str(n), "32") for n in ICON_ORDER]


def version_blocks(data: bytes, at: int = 0):
    """Reads one VS_VERSIONINFO-style block: (key, value bytes, value type,
    children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    pos = at + 6
    key_end = data.index(b"\0\0", pos)
    while (key_end - pos) % 2:
        key_end = data.index(b"\0\0", key_end + 1)
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[pos:pos + value_bytes]
    pos = (pos + value_bytes + 3) & ~3
    children = []
    while pos < end:
        child = version_blocks(data, pos)
        children.append(child)
        pos = (child[4] + 3) & ~3
    return key, value, value_type, children, end


def test_version_resource_carries_the_fixed_versions_and_the_strings(dll):
    key, fixed, _, children, _ = version_blocks(extract(dll, RT_VERSION, 1))
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    assert signature == 0xFEEF04BD
    major, minor, patch = (int(p) for p in VERSION.split("."))
    assert (file_ms, file_ls) == ((major << 16) | minor, patch << 16)
    assert (product_ms, product_ls) == ((major << 16) | minor, patch << 16)
    file_os, file_type = struct.unpack_from("<II", fixed, 32)
    assert (file_os, file_type) == (0x40004, 1), "a Windows NT application"

    by_key = {c[0]: c for c in children}
    assert set(by_key) == {"StringFileInfo", "VarFileInfo"}
    [table] = by_key["StringFileInfo"][3]
    assert table[0] == "000004B0" or table[0] == "000004b0"
    strings = {k: v.decode("utf-16-le").rstrip("\0") for k, v, _, _, _ in table[3]}
    assert strings == STRINGS
    [translation] = by_key["VarFileInfo"][3]
    assert translation[0] == "Translation"
    assert struct.unpack("<HH", translation[1]) == (0x0000, 0x04B0)


def test_manifest_asks_for_common_controls_6_and_nothing_else(dll):
    text = extract(dll, RT_MANIFEST, 1)
    assert text == (REPO / "src" / "shell" / "win32" / "resources" / "velna-chat.manifest").read_bytes()
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    root = ET.fromstring(text)
    assert root.tag == ns + "assembly"
    assert [child.tag for child in root] == [ns + "dependency"]
    [dependent] = list(root.find(ns + "dependency"))
    [identity] = list(dependent)
    assert identity.tag == ns + "assemblyIdentity"
    assert identity.attrib == {
        "type": "win32",
        "name": "Microsoft.Windows.Common-Controls",
        "version": "6.0.0.0",
        "processorArchitecture": "*",
        "publicKeyToken": "6595b64144ccf1df",
        "language": "*",
    }
