#!/usr/bin/env python3
"""The manual quotes the program as the program speaks.

manual_texts_test.py MANUAL.html GUI_SOURCE_DIR [LCONVERT LANG.qm]

Every name in bold (button, menu, state, page) must be one of the program's
texts, or one piece of a rich text between its tags; every message in quotes
(English “…”, German „…“) must be a whole program text or a run of its whole
sentences, an italic part of the quote standing for a placeholder (%1) of the
program. Without a translation the manual is checked against the English texts
of the sources (.ui forms, tr() and translate() in the code); with one, against
the compiled translation's texts whose English source is still in the program.
"""
import html
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

PLACEHOLDER = "\x00"


def normal(text):
    return " ".join(text.split())


def plain(rich):
    """The text of a program string as the user reads it, and its pieces between tags."""
    pieces = [normal(html.unescape(piece)) for piece in re.split(r"<[^>]*>", rich)]
    whole = normal(html.unescape(re.sub(r"<[^>]*>", " ", rich)))
    return whole, [piece for piece in pieces if piece]


def c_literal(body):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), body)


LITERALS = re.compile(r'\s*((?:"(?:[^"\\]|\\.)*"\s*)+)')
CALL = re.compile(r"\b(tr|translate|QT_TR_NOOP|QT_TRANSLATE_NOOP)\s*\(")


def literal_group(code, pos):
    match = LITERALS.match(code, pos)
    if not match:
        return None, pos
    text = "".join(c_literal(part) for part in re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1)))
    return text, match.end()


def english_texts(source_dir):
    texts = []
    for form in sorted(Path(source_dir).rglob("*.ui")):
        for element in ElementTree.parse(form).iter("string"):
            if element.get("notr") != "true" and element.text:
                texts.append(element.text)
    for source in sorted(list(Path(source_dir).rglob("*.cpp")) + list(Path(source_dir).rglob("*.h"))):
        code = source.read_text(encoding="utf-8")
        for call in CALL.finditer(code):
            text, end = literal_group(code, call.end())
            if text is None:
                continue
            if call.group(1) in ("translate", "QT_TRANSLATE_NOOP"):
                comma = re.compile(r"\s*,").match(code, end)
                if not comma:
                    continue
                text, end = literal_group(code, comma.end())
                if text is None:
                    continue
            texts.append(text)
    return texts


def translated_texts(lconvert, qm, english):
    with tempfile.TemporaryDirectory() as folder:
        ts = Path(folder) / "lang.ts"
        subprocess.run([lconvert, "-i", qm, "-o", str(ts)], check=True)
        root = ElementTree.parse(ts).getroot()
    current = {normal(text) for text in english}
    texts = []
    for message in root.iter("message"):
        source = message.findtext("source") or ""
        translation = message.findtext("translation") or ""
        if translation and normal(source) in current:
            texts.append(translation)
    return texts


def manual_quotes(manual, opening, closing):
    page = re.sub(r"<!--.*?-->", "", Path(manual).read_text(encoding="utf-8"), flags=re.S)
    page = re.sub(r"<(head|code)\b.*?</\1>", "", page, flags=re.S)
    names = [normal(html.unescape(re.sub(r"<[^>]*>", "", name))) for name in re.findall(r"<b>(.*?)</b>", page, re.S)]
    messages = []
    for quote in re.findall(re.escape(opening) + "(.*?)" + re.escape(closing), html.unescape(page), re.S):
        quote = re.sub(r"<i>.*?</i>", PLACEHOLDER, quote, flags=re.S)
        messages.append(normal(re.sub(r"<[^>]*>", "", quote)))
    return names, messages


def may_be(word, wanted):
    return wanted is None or word == wanted or re.search(r"%\d", word) is not None


def sentence_runs(text, opening, closing):
    """The runs of whole sentences of text that may begin with the word opening
    and end with the word closing (None: any word)."""
    sentences = re.split(r"(?<=[.!?])\s+", text)
    for first in range(len(sentences)):
        if not may_be(sentences[first].split(" ", 1)[0], opening):
            continue
        for last in range(first + 1, len(sentences) + 1):
            if may_be(sentences[last - 1].rsplit(" ", 1)[-1], closing):
                yield " ".join(sentences[first:last])


def pattern(text):
    return re.compile("".join(".+?" if re.fullmatch(r"%\d", part) else re.escape(part)
                              for part in re.split(r"(%\d)", text)), re.S)


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    manual, source_dir = sys.argv[1], sys.argv[2]
    english = english_texts(source_dir)
    if len(sys.argv) == 5:
        texts = translated_texts(sys.argv[3], sys.argv[4], english)
        opening, closing = "„", "“"
    else:
        texts = english
        opening, closing = "“", "”"
    if not texts:
        sys.exit("no program texts found")

    wholes, pieces = set(), set()
    for text in texts:
        whole, parts = plain(text)
        wholes.add(whole)
        pieces.update(parts)
        pieces.add(whole)
    names, messages = manual_quotes(manual, opening, closing)
    if not names or not messages:
        sys.exit(f"{manual}: no names in bold or no quoted messages found")

    failures = [f"name not in the program: {name!r}" for name in names if name not in pieces]
    for message in messages:
        words = message.split(" ")
        opening = None if PLACEHOLDER in words[0] else words[0]
        closing = None if PLACEHOLDER in words[-1] else words[-1]
        runs = (run for whole in wholes for run in sentence_runs(whole, opening, closing))
        if not any(pattern(run).fullmatch(message) for run in runs):
            failures.append(f"message not in the program: {message.replace(PLACEHOLDER, '…')!r}")
    for failure in failures:
        print(f"{manual}: {failure}")
    print(f"{manual}: {len(names)} names, {len(messages)} messages, {len(failures)} not found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
