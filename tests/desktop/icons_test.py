#!/usr/bin/env python3
"""The icon theme's copies of the program's icon: every usual size, square, with alpha, and a scalable one.

Usage: icons_test.py <hicolor folder> <name>
"""
import os
import struct
import sys
import xml.etree.ElementTree as ET

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    root, name = sys.argv[1], sys.argv[2]
    faults = []
    for size in SIZES:
        path = os.path.join(root, "%dx%d" % (size, size), "apps", name + ".png")
        try:
            with open(path, "rb") as f:
                head = f.read(26)
        except OSError as e:
            faults.append(str(e))
            continue
        width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
        if head[:8] != b"\x89PNG\r\n\x1a\n" or (width, height) != (size, size) or colour != 6:
            faults.append("%s: %dx%d, colour type %d; expected %dx%d RGBA" % (path, width, height, colour, size, size))
    svg = os.path.join(root, "scalable", "apps", name + ".svg")
    try:
        box = ET.parse(svg).getroot().get("viewBox", "").split()
        if len(box) != 4 or box[2] != box[3]:
            faults.append("%s: no square viewBox" % svg)
    except (OSError, ET.ParseError) as e:
        faults.append("%s: %s" % (svg, e))
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
