#!/usr/bin/env python3
"""The Windows zip as scripts/pack-windows.sh packs it from a build folder in
which the program has been run and its settings changed: one folder named
after the zip, holding the program and what it loads, and the settings as
shipped in data/, not the build folder's.

    check_windows_zip.py BIN_DIR
"""

import os
import subprocess
import sys
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETTINGS = ("Sounds.ini", "Buttons.ini")
LOADED = ("vexaphone.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "libstdc++-6.dll",
          "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "platforms/qwindows.dll", "tinygong.wav")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        used = os.path.join(tmp, "bin")
        os.mkdir(used)
        for entry in os.listdir(bin_dir):
            if entry not in SETTINGS:
                os.symlink(os.path.join(bin_dir, entry), os.path.join(used, entry))
        for name in SETTINGS:
            with open(os.path.join(used, name), "wb") as f:
                f.write(b"Z:\\home\\dev\\used.wav\r\n" * 18)
        zip_path = os.path.join(tmp, "vexaphone-9.8.7.6-win64.zip")
        subprocess.run(["bash", os.path.join(SOURCE, "scripts", "pack-windows.sh"), used, zip_path], check=True)
        with zipfile.ZipFile(zip_path) as z:
            names = set(z.namelist())
            top = {name.split("/")[0] for name in names}
            if top != {"vexaphone-9.8.7.6-win64"}:
                failures.append(f"the zip's top level is {sorted(top)}, not its one folder")
            for name in LOADED:
                if "vexaphone-9.8.7.6-win64/" + name not in names:
                    failures.append(f"the zip lacks {name}")
            if not any(name.startswith("vexaphone-9.8.7.6-win64/styles/") and name.endswith(".dll")
                       for name in names):
                failures.append("the zip has no style plugin")
            for name in SETTINGS:
                with open(os.path.join(SOURCE, "data", name), "rb") as f:
                    shipped = f.read()
                entry = "vexaphone-9.8.7.6-win64/" + name
                if entry not in names:
                    failures.append(f"the zip lacks {name}")
                elif z.read(entry) != shipped:
                    failures.append(f"the zip's {name} is not the one in data/: {z.read(entry)[:40]!r}")
    for failure in failures:
        print(failure)
    print("passed" if not failures else f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
