#!/usr/bin/env python3
"""Installs the built program into a fresh prefix, as a user would, and checks
what lands where; installs again over a changed installation, which must keep
the user's settings files; packs the portable archive and unpacks it
elsewhere; builds as run.sh does and installs that, as the README says next;
and starts the program where there is no display."""

import os
import subprocess
import sys
import tarfile
import tempfile

build, version = sys.argv[1], sys.argv[2]
source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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
    # The player's module beside the program, which loads it from there.
    for name in ("vexaphone", "vexaphone-player.so", "Sounds.ini", "Buttons.ini", "tinygong.wav"):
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

    # The portable archive holds the same program directory, and no launcher:
    # one would name the path of the machine that packed it.
    out = os.path.join(tmp, "package")
    subprocess.run(["cpack", "-G", "TGZ", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                   check=True, stdout=subprocess.DEVNULL)
    archives = [n for n in os.listdir(out) if n.endswith(".tar.gz")]
    check(archives == [f"vexaphone-{version}-Linux.tar.gz"], f"one archive named for the version: {archives}")
    if archives:
        unpacked = os.path.join(tmp, "elsewhere")
        with tarfile.open(os.path.join(out, archives[0])) as tar:
            names = set(tar.getnames())
            tar.extractall(unpacked)
        top = os.path.join(unpacked, f"vexaphone-{version}-Linux")
        for name in ("vexaphone", "vexaphone-player.so", "Sounds.ini", "Buttons.ini", "tinygong.wav"):
            check(os.path.isfile(os.path.join(top, "lib", "vexaphone", name)), f"the archive holds {name}")
        check(os.path.realpath(os.path.join(top, "bin", "vexaphone")) ==
              os.path.join(top, "lib", "vexaphone", "vexaphone"), "the archive's command leads to its program")
        check(not [n for n in names if n.endswith(".desktop")], "the archive holds no launcher")

    # run.sh's build, then the README's install into the user's prefix.
    fresh = os.path.join(tmp, "run-build")
    built = subprocess.run(["chrt", "--idle", "0", "bash", os.path.join(source, "scripts", "build-program.sh"),
                            fresh],
                           capture_output=True, text=True)
    check(built.returncode == 0, "run.sh's build builds: " + built.stderr[-500:])
    installed = subprocess.run(["cmake", "--install", fresh, "--prefix", os.path.join(tmp, "user", ".local")],
                               capture_output=True, text=True)
    check(installed.returncode == 0, "the README's install works after run.sh: " + installed.stderr[-500:])

    # bench/README.md's configure, over run.sh's build: the benchmarks are built next.
    with open(os.path.join(source, "bench", "README.md")) as f:
        documented = next(line for line in f if line.startswith("cmake ")).split(" && ")[0].split()
    documented[documented.index("-B") + 1] = fresh
    configured = subprocess.run(documented, cwd=source, capture_output=True, text=True)
    targets = subprocess.run(["cmake", "--build", fresh, "--target", "help"], capture_output=True, text=True).stdout
    check(configured.returncode == 0 and "vexaphone_settings_load" in targets and
          "vexaphone_player_latency" in targets,
          "bench/README.md's build after run.sh builds the benchmarks: " + configured.stderr[-500:])

    # No display at all: one line that says so, and status 1.
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    bare["XDG_RUNTIME_DIR"] = tmp
    ran = subprocess.run([os.path.join(program_dir, "vexaphone")], env=bare, capture_output=True, text=True,
                         timeout=60)
    check(ran.returncode == 1 and ran.stdout + ran.stderr ==
          "Vexaphone could not open a display: it needs a graphical session (X11 or Wayland).\n",
          f"without a display it says so in one line: {ran.returncode} {ran.stderr!r}")

print(f"{0 if failures else 1} passed, {len(failures) and 1} failed")
sys.exit(1 if failures else 0)
