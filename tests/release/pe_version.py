#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pe_version.py FILE...: prints each PE file's VERSIONINFO as
`FILE FileVersion ProductVersion ProductName | FileDescription`, read from the
VS_FIXEDFILEINFO (the numbers Explorer shows) and the StringFileInfo table;
exits 1 naming a file that has none."""
import struct
import sys

SIGNATURE = struct.pack("<I", 0xFEEF04BD)
KEY = "VS_VERSION_INFO".encode("utf-16-le")


def strings(block):
    """The StringFileInfo values: key, NUL, padding, value, NUL, UTF-16."""
    found = {}
    for name in ("ProductName", "FileDescription", "ProductVersion", "FileVersion"):
        key = name.encode("utf-16-le") + b"\0\0"
        at = block.find(key)
        if at < 0:
            continue
        at += len(key)
        at += (4 - at % 4) % 4
        end = at
        while end + 1 < len(block) and block[end:end + 2] != b"\0\0":
            end += 2
        found[name] = block[at:end].decode("utf-16-le")
    return found


def version_info(data):
    at = data.find(KEY)
    if at < 0:
        return None
    fixed = data.find(SIGNATURE, at)
    if fixed < 0 or fixed - at > 64:
        return None
    ms, ls, pms, pls = struct.unpack_from("<4I", data, fixed + 8)
    quad = lambda hi, lo: f"{hi >> 16}.{hi & 0xFFFF}.{lo >> 16}.{lo & 0xFFFF}"
    # The whole resource: its length is the WORD before the key's wLength fields.
    length = struct.unpack_from("<H", data, at - 6)[0]
    return quad(ms, ls), quad(pms, pls), strings(data[at - 6:at - 6 + length])


def main():
    status = 0
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] != b"MZ":
            print(f"{path}: not a PE file", file=sys.stderr)
            status = 1
            continue
        info = version_info(data)
        if info is None:
            print(f"{path}: no VERSIONINFO", file=sys.stderr)
            status = 1
            continue
        file_version, product_version, table = info
        print(path, file_version, product_version, table.get("ProductName", "-"), "|",
              table.get("FileDescription", "-"))
    return status


if __name__ == "__main__":
    sys.exit(main())
