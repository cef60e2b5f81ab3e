#!/usr/bin/env python3
"""Every picture a manual's HTML names is in its PDF, as an image of the picture's own size.

Usage: manual_pictures_test.py <manual.html> <manual.pdf>
A picture the layout could not read is printed as Qt's 16x16 placeholder icon instead.
"""
import collections
import os
import re
import struct
import subprocess
import sys


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s: not a PNG" % path)
    return struct.unpack(">II", head[16:24])


def main():
    html, pdf = sys.argv[1], sys.argv[2]
    with open(html, encoding="utf-8") as f:
        sources = sorted(set(re.findall(r'<img src="([^"]+)"', f.read())))
    if not sources:
        sys.exit("%s names no pictures" % html)
    expected = collections.Counter(png_size(os.path.join(os.path.dirname(html), s)) for s in sources)

    listing = subprocess.run(["pdfimages", "-list", pdf], check=True, capture_output=True, text=True).stdout
    # One entry per image object; a picture shown on several pages is one object.
    objects = {}
    for line in listing.splitlines()[2:]:
        fields = line.split()
        if len(fields) > 10 and fields[2] == "image":
            objects[fields[10]] = (int(fields[3]), int(fields[4]))
    found = collections.Counter(objects.values())

    missing = expected - found
    unexpected = found - expected
    for size, count in sorted(missing.items()):
        print("missing: %d picture(s) of %dx%d" % (count, size[0], size[1]))
    for size, count in sorted(unexpected.items()):
        print("unexpected: %d image(s) of %dx%d" % (count, size[0], size[1]))
    if missing or unexpected:
        print(listing)
        sys.exit(1)
    print("%s: all %d pictures present" % (pdf, sum(expected.values())))


if __name__ == "__main__":
    main()
