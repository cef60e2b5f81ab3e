#!/usr/bin/env python3
"""No page of a manual ends with a heading whose text starts on the next page.

manual_headings_test.py MAKEPDF [MANUAL.html MANUAL.pdf]...

Lays out a document of its own, whose headings fall at every height of a page,
with MAKEPDF, and checks it and each given manual with pdftotext (poppler-utils).
"""
import html
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def headings(source):
    page = Path(source).read_text(encoding="utf-8")
    return [" ".join(html.unescape(re.sub(r"<[^>]*>", "", text)).split())
            for text in re.findall(r"<h[2-6][^>]*>(.*?)</h[2-6]>", page, re.S)]


def orphans(pdf, titles):
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True, capture_output=True,
                          text=True).stdout
    found = []
    for number, page in enumerate(text.split("\f")[:-1], start=1):
        lines = [" ".join(line.split()) for line in page.splitlines() if line.strip()]
        if lines and lines[-1].isdigit():
            lines.pop()  # the page number
        tail = " ".join(lines[-2:])
        found += [f"page {number} ends with the heading {title!r}" for title in titles
                  if tail == title or tail.endswith(" " + title)]
    return found


def fixture(folder):
    # Paragraphs of one to seven lines and spaces of 0 to 22 pixels below them
    # shift each following heading to another height of its page.
    parts = ['<html><body style="font-family: sans-serif; font-size: 10pt;">']
    for index in range(80):
        parts.append(f"<h2>{index + 1}. Heading number {index + 1}</h2>")
        words = " ".join(["text"] * (12 * (index % 7 + 1)))
        parts.append(f'<p style="margin-bottom: {index * 7 % 23}px;">{words}</p>')
    parts.append("</body></html>")
    source = Path(folder) / "headings.html"
    source.write_text("\n".join(parts), encoding="utf-8")
    return str(source)


def main():
    if len(sys.argv) < 2 or len(sys.argv) % 2 != 0:
        sys.exit(__doc__)
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        source = fixture(folder)
        pdf = str(Path(folder) / "headings.pdf")
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        subprocess.run([sys.argv[1], source, pdf], check=True, env=environment)
        failures += [f"fixture: {failure}" for failure in orphans(pdf, headings(source))]
    for source, pdf in zip(sys.argv[2::2], sys.argv[3::2]):
        failures += [f"{pdf}: {failure}" for failure in orphans(pdf, headings(source))]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
