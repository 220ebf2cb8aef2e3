#!/usr/bin/env python3
"""Installs the built program into a fresh prefix, as a user would, and checks
what lands where; installs again over a changed installation, which must keep
the user's settings files; and packs the portable archive."""

import os
import subprocess
import sys
import tarfile
import tempfile

build, version = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def install(prefix):
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)


with tempfile.TemporaryDirectory() as tmp:
    prefix = os.path.join(tmp, "home", ".local")
    program_dir = os.path.join(prefix, "lib", "vexaphone")
    install(prefix)
    for name in ("vexaphone", "Sounds.ini", "Buttons.ini", "tinygong.wav"):
        check(os.path.isfile(os.path.join(program_dir, name)), f"{name} in the program directory")
    check(os.access(os.path.join(program_dir, "vexaphone"), os.X_OK), "the program is executable")
    check(os.path.realpath(os.path.join(prefix, "bin", "vexaphone")) == os.path.join(program_dir, "vexaphone"),
          "bin/vexaphone leads to the program")
    with open(os.path.join(program_dir, "Sounds.ini"), "rb") as f:
        check(f.read() == b"tinygong.wav\r\n" * 18, "Sounds.ini gives every button the gong")

    launcher = os.path.join(prefix, "share", "applications", "vexaphone.desktop")
    check(subprocess.run(["desktop-file-validate", launcher]).returncode == 0, "the launcher is valid")
    with open(launcher) as f:
        entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
    check(entry.get("Exec") == f'"{program_dir}/vexaphone"', "the launcher starts the installed program")
    check(entry.get("Icon") == "vexaphone" and entry.get("X-Vexaphone-Version") == version,
          "the launcher names the icon and the version")
    for size in (16, 24, 32, 48, 64, 128, 256):
        icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", "vexaphone.png")
        with open(icon, "rb") as f:
            header = f.read(24)
        check(header[:8] == b"\x89PNG\r\n\x1a\n" and header[16:24] == size.to_bytes(4, "big") * 2,
              f"a {size} x {size} PNG icon where the desktop looks for it")
        if size > 32:
            # Drawn at its size, with smooth edges: not the 32 px picture enlarged,
            # whose three colours would only grow into blocks.
            colours = int(subprocess.run(["identify", "-format", "%k", icon], capture_output=True,
                                         text=True, check=True).stdout)
            check(colours > 8, f"the {size} px icon is drawn at its size ({colours} colours)")

    # The user changes a sound and a label; a damaged gong comes back on reinstalling.
    mine_sounds = b"/home/me/drum.wav\r\n" + b"tinygong.wav\r\n" * 17
    mine_buttons = b"Drum\r\n" + b"x\r\n" * 17
    for name, data in (("Sounds.ini", mine_sounds), ("Buttons.ini", mine_buttons), ("tinygong.wav", b"broken")):
        with open(os.path.join(program_dir, name), "wb") as f:
            f.write(data)
    install(prefix)
    for name, data in (("Sounds.ini", mine_sounds), ("Buttons.ini", mine_buttons)):
        with open(os.path.join(program_dir, name), "rb") as f:
            check(f.read() == data, f"reinstalling keeps the user's {name}")
    with open(os.path.join(program_dir, "tinygong.wav"), "rb") as f:
        check(f.read(4) == b"RIFF", "reinstalling updates the gong")

    # The portable archive holds the same program directory.
    out = os.path.join(tmp, "package")
    subprocess.run(["cpack", "-G", "TGZ", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                   check=True, stdout=subprocess.DEVNULL)
    archives = [n for n in os.listdir(out) if n.endswith(".tar.gz")]
    check(archives == [f"vexaphone-{version}-Linux.tar.gz"], f"one archive named for the version: {archives}")
    if archives:
        with tarfile.open(os.path.join(out, archives[0])) as tar:
            names = set(tar.getnames())
        for name in ("vexaphone", "Sounds.ini", "Buttons.ini", "tinygong.wav"):
            check(f"vexaphone-{version}-Linux/lib/vexaphone/{name}" in names, f"the archive holds {name}")

print(f"{0 if failures else 1} passed, {len(failures) and 1} failed")
sys.exit(1 if failures else 0)
