#!/usr/bin/env python3
"""Generates the example bench's images, deterministically, into examples/images/
(or into the folder given as the one argument, where this folder is read-only).

The bytes come from SHA-256 in counter mode over a fixed name, so every machine
makes the same files and the repository holds no binaries.
"""
import hashlib
import os
import sys

IMAGES = [
    ("bl1.bin", 24 * 1024),            # boot-ROM first stage (sent framed)
    ("bootloader.bin", 300 * 1024),    # boot loader (vendor dnload)
    ("u-boot.bin", 700 * 1024),        # second-stage loader (vendor store)
    ("boot.img", 3 * 1024 * 1024),     # fastboot partition images
    ("system.img", 9 * 1024 * 1024 + 123),
]


def make(path, size, name):
    out = bytearray()
    counter = 0
    seed = name.encode()
    while len(out) < size:
        out += hashlib.sha256(seed + counter.to_bytes(8, "little")).digest()
        counter += 1
    data = bytes(out[:size])
    # A first chunk whose word at offset 8 is 0 is refused by the host (for a
    # framed image that is the image's first word, for a download its third).
    for at in (0, 8):
        if data[at:at + 4] == b"\0\0\0\0":
            data = data[:at] + b"\1\0\0\0" + data[at + 4:]
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        asked = sys.argv[1:] in (["-h"], ["--help"])
        (sys.stdout if asked else sys.stderr).write("usage: make-images.py [FOLDER]\n")
        return 0 if asked else 2
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "images")
    os.makedirs(folder, exist_ok=True)
    for name, size in IMAGES:
        path = os.path.join(folder, name)
        if os.path.exists(path) and os.path.getsize(path) == size:
            continue
        make(path, size, name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
