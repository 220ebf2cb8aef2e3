#!/usr/bin/env python3
"""The Windows executable as a Windows user gets it: its version record (the
project's version, U.S. English), its icon, and winmm looked up by name at the
first click rather than imported, so the program starts where winmm is
missing.

    check_windows_exe.py EXE VERSION
"""

import subprocess
import sys

exe, version = sys.argv[1], sys.argv[2]
with open(exe, "rb") as f:
    data = f.read()
failures = []
for text in (version, "040904E4", "Vexaphone", "vexaphone.exe"):
    if text.encode("utf-16-le") not in data:
        failures.append(f"the version record lacks {text!r}")
# An icon directory entry of 32 x 32 pixels, in the resources.
headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-x", exe], capture_output=True, text=True,
                         check=True).stdout
if ".rsrc" not in headers:
    failures.append("no resources")
if b"\x20\x20\x00\x00\x01\x00" not in data and b"\x28\x00\x00\x00\x20\x00\x00\x00" not in data:
    failures.append("no 32 x 32 icon")
imports = [line for line in headers.splitlines() if "DLL Name:" in line]
if any("winmm" in line.lower() for line in imports):
    failures.append("winmm is imported instead of looked up: " + ", ".join(imports))
if b"sndPlaySoundA" not in data or b"winmm.dll" not in data:
    failures.append("no lookup of sndPlaySoundA in winmm.dll")
for failure in failures:
    print(failure)
print(f"{4 - min(len(failures), 4)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
