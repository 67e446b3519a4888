#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""windows_zip.py ZIP VERSION README_TEMPLATE [--optional] FILE...: writes the
Windows download ZIP: each FILE under its own name (LICENSE as LICENSE.txt),
a FILE after --optional only where it exists (the Windows command line, once
the cross build makes one), and README.txt made from the template for
Windows users. Text files get CRLF line ends, for Notepad. The members are in
name order, each dated SOURCE_DATE_EPOCH (1980-01-01 without it) with mode
0644, so the same files always give the same bytes."""
import os
import sys
import time
import zipfile

EXE_LINE = "dhtex.exe        The command line: dhtex info, convert, thumbnail, encode."


def main():
    zip_path, version, readme_template = sys.argv[1:4]
    files, optional = [], False
    for argument in sys.argv[4:]:
        if argument == "--optional":
            optional = True
        elif not optional or os.path.exists(argument):
            files.append(argument)
    members = {}
    for path in files:
        name = os.path.basename(path)
        if name == "LICENSE":
            name = "LICENSE.txt"
        with open(path, "rb") as f:
            members[name] = f.read()
    with open(readme_template, encoding="utf-8") as f:
        readme = f.read().replace("@VERSION@", version)
    exe_line = EXE_LINE + "\n" if "dhtex.exe" in members else ""
    members["README.txt"] = readme.replace("@DHTEX_EXE_LINE@\n", exe_line).encode("utf-8")
    for name in members:
        if name.endswith(".txt"):
            members[name] = members[name].replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # Zip times are of 2-second steps, from 1980.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(zip_path + ".part", "w") as archive:
        for name in sorted(members):
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            archive.writestr(info, members[name], compresslevel=9)
    os.replace(zip_path + ".part", zip_path)


if __name__ == "__main__":
    main()
