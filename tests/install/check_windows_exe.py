#!/usr/bin/env python3
"""The Windows executable as a Windows user gets it: its version record (the
project's version, U.S. English); its manifest (made for Windows 10 and 11,
drawn at each monitor's scale, run with the user's rights, and the system's
ANSI code page left alone); its icon, with an image for each size Explorer
and the task bar show; and winmm looked up by name at the first click rather
than imported, so the program starts where winmm is missing.

    check_windows_exe.py EXE VERSION
"""

import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ICON_SIZES = {16, 24, 32, 48, 64, 256}


def resources(data):
    """{(type, id): bytes} of the executable's resource section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    rsrc_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]  # data directory 2 (PE32+)
    table = optional + optional_size
    for i in range(sections):
        size, rva, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if rva <= rsrc_rva < rva + size:
            base, delta = raw + (rsrc_rva - rva), rva - raw
            break
    else:
        return {}

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, types in entries(0):
        for ident, languages in entries(types & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                found[(kind, ident)] = data[rva - delta:rva - delta + size]
    return found


def manifest_faults(found):
    manifests = {ident: text for (kind, ident), text in found.items() if kind == RT_MANIFEST}
    if 1 not in manifests:  # the one Windows reads at a program's start
        return [f"no manifest of id 1 (manifests: {sorted(manifests)})"]
    faults = []
    root = ET.fromstring(manifests[1])
    local = {element: element.tag.split("}")[-1] for element in root.iter()}
    if "activeCodePage" in local.values():
        faults.append("the manifest sets activeCodePage, which replaces the ANSI code page")
    supported = [e.get("Id", "").lower() for e, tag in local.items() if tag == "supportedOS"]
    if WINDOWS_10_AND_11 not in supported:
        faults.append(f"the manifest does not name Windows 10 and 11: {supported}")
    awareness = [(e.text or "").strip() for e, tag in local.items() if tag == "dpiAwareness"]
    if not awareness or awareness[0].split(",")[0].strip().lower() != "permonitorv2":
        faults.append(f"the manifest's DPI awareness is not per monitor (v2): {awareness}")
    levels = [e.get("level") for e, tag in local.items() if tag == "requestedExecutionLevel"]
    if levels != ["asInvoker"]:
        faults.append(f"the manifest's execution level is not asInvoker: {levels}")
    return faults


def image_size(image):
    """The pixel size of one icon image, from its own header (PNG or bitmap),
    or None for neither."""
    if image.startswith(b"\x89PNG\r\n\x1a\n"):
        return struct.unpack_from(">II", image, 16)
    header, width, height = struct.unpack_from("<Iii", image, 0)
    return (width, height // 2) if header == 40 else None  # the bitmap's height counts the mask too


def icon_faults(found):
    groups = [data for (kind, _), data in found.items() if kind == RT_GROUP_ICON]
    if len(groups) != 1:
        return [f"{len(groups)} icons, not one"]
    group = groups[0]
    count = struct.unpack_from("<H", group, 4)[0]
    faults, sizes = [], set()
    for i in range(count):
        width, height, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        image = found.get((RT_ICON, ident))
        if image is None:
            faults.append(f"the icon's {width} px image is missing")
        elif image_size(image) != (width, height):
            faults.append(f"the icon's {width} px entry holds an image of {image_size(image)}")
        sizes.add(width)
    if not ICON_SIZES <= sizes:
        faults.append(f"the icon lacks the sizes {sorted(ICON_SIZES - sizes)}")
    return faults


def main():
    exe, version = sys.argv[1], sys.argv[2]
    with open(exe, "rb") as f:
        data = f.read()
    failures = []
    for text in (version, "040904E4", "Vexaphone", "vexaphone.exe"):
        if text.encode("utf-16-le") not in data:
            failures.append(f"the version record lacks {text!r}")
    found = resources(data)
    failures += manifest_faults(found)
    failures += icon_faults(found)
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True,
                             check=True).stdout
    imports = [line for line in headers.splitlines() if "DLL Name:" in line]
    if any("winmm" in line.lower() for line in imports):
        failures.append("winmm is imported instead of looked up: " + ", ".join(imports))
    if b"sndPlaySoundA" not in data or b"winmm.dll" not in data:
        failures.append("no lookup of sndPlaySoundA in winmm.dll")
    for failure in failures:
        print(failure)
    print("passed" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
