#!/usr/bin/env python3
"""reproducible_zip.py ZIP DIR: writes ZIP from the files in DIR (flat), in
name order, each dated SOURCE_DATE_EPOCH and with mode 0644, so that the same
files always give the same bytes."""
import os
import sys
import time
import zipfile


def main():
    zip_path, folder = sys.argv[1], sys.argv[2]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # Zip times are local times of 2-second steps, from 1980.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(zip_path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        for name in sorted(os.listdir(folder)):
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            with open(os.path.join(folder, name), "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(zip_path + ".part", zip_path)


if __name__ == "__main__":
    main()
