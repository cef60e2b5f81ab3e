#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/: the cases the tests care about, in
each harness's input layout. Run again after changing a layout."""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def signature():
    text = open(os.path.join(HERE, "..", "CMakeLists.txt")).read()
    return bytes.fromhex(re.search(r'OXIV_REQUEST_SIGNATURE "([0-9a-fA-F]{64})"', text).group(1))


def write(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def block(kind, payload=b"", length=None):
    n = len(payload) if length is None else length
    return (bytes([kind, 0, n >> 8, n & 0xFF]) + payload).ljust(512, b"\0")


def reply_seeds():
    # capacity (2), time-out selector (0: -1, 1: 0, 2: 1000, 3: 7 x byte), command length / 4,
    # flags, clock (4), blocks
    def head(capacity=508, timeout=2, command=2, flags=0, clock=1000):
        return capacity.to_bytes(2, "big") + bytes([timeout, command, flags]) + clock.to_bytes(4, "big")

    write("reply", "ok", head() + block(3, b"\x90\x00"))
    write("reply", "busy-then-ok", head() + block(4) + block(4) + block(3, b"\x01\x02\x90\x00"))
    write("reply", "busy-timeout-1000", head() + block(4))
    write("reply", "busy-timeout-0", head(timeout=1) + block(4))
    write("reply", "busy-default-timeout", head(timeout=0) + block(4) + block(3, b"\x90\x00"))
    write("reply", "busy-clock-wraps", head(clock=0xFFFFFFF0) + block(4) + block(4) + block(3, b"\x90\x00"))
    write("reply", "length-600-capacity-508", head() + block(3, length=600))
    write("reply", "length-600-capacity-700", head(capacity=700) + block(3, length=600))
    write("reply", "length-0", head() + block(3, length=0))
    write("reply", "length-508", head() + block(3, bytes(range(254)) * 2))
    write("reply", "capacity-1", head(capacity=1) + block(3, b"\x90\x00"))
    write("reply", "no-fsi", head() + signature().ljust(512, b"\0"))
    write("reply", "busy-then-no-fsi", head() + block(4) + signature().ljust(512, b"\0"))
    write("reply", "wrong-type", head() + block(5, b"\x90\x00"))
    write("reply", "command-two-blocks", head(command=119) + block(3, b"\x90\x00"))
    write("reply", "aliased-buffer", head(flags=1) + block(3, b"\x6f\x02"))
    write("reply", "read-error-after-busy", head(flags=2 << 2) + block(4) + block(3, b"\x90\x00"))
    write("reply", "short-read", head(flags=(1 << 2) | 2) + block(3, b"\x90\x00"))
    write("reply", "no-blocks", head())


def status_seeds():
    # selector (0 status, 1 firmware, 2 controller id), capacity, body (reply APDU and sector)
    status = bytes([10, 2, 3, 10, 1, 2, 0, 3, 10, 0, 0, 0, 0, 0, 1])
    write("status", "status-17", b"\x00\x40" + status + b"\x90\x00")
    write("status", "status-16", b"\x00\x40" + status[:14] + b"\x90\x00")
    write("status", "status-13", b"\x00\x40" + status[:13] + b"\x90\x00")
    write("status", "status-read-only-fe", b"\x00\x40" + status[:10] + b"\xff\xff\xff\xfe\x03" + b"\x90\x00")
    write("status", "status-read-only", b"\x00\x40" + status[:10] + b"\xff\xff\xff\xff\x03" + b"\x90\x00")
    write("status", "status-wrong-pin", b"\x00\x40\x6f\x02")
    write("status", "one-byte", b"\x00\x40\x90")
    write("status", "firmware", b"\x01\x40\x01\x02\x00\x03\x90\x00")
    write("status", "firmware-short", b"\x01\x40\x01\x02\x90\x00")
    cid = bytes.fromhex("4b4f56310011223344556677889900aabb")
    write("status", "controller-16", b"\x02\x40" + cid[:16] + b"\x90\x00")
    write("status", "controller-65", b"\x02\x40" + bytes(range(65)) + b"\x90\x00")
    write("status", "controller-64", b"\x02\x40" + bytes(range(64)) + b"\x90\x00")

    def sector(text, form=b"L", security=1, read_only=0, incompatible=0, sw=b"\x6f\x01"):
        s = bytearray(512)
        s[: len(text)] = text
        s[32:48] = (b"KOV" + form + b"-32G-CC1    ")[:16]
        s[48] = security
        s[50] = read_only
        s[51] = incompatible
        s[506:508] = sw
        return bytes(s)

    write("status", "camera-active", b"\x00\x40" + sector(b"Quorvane-KOV-SD-ccv1") + b"KOVCARD")
    write("status", "camera-active-refused", b"\x00\x40" + sector(b"Quorvane-KOV-SD-ccv1", sw=b"\x6a\x80"))
    # Answering "wrong PIN" to the counter read once made the device layer recurse without end.
    write("status", "camera-active-wrong-pin", b"\x00\x40" + sector(b"Quorvane-KOV-SD-ccv1", sw=b"\x6f\x02"))
    write("status", "camera-read-only", b"\x00\x40" + sector(b"Quorvane-KOV-SD-ccv1", read_only=1))
    write("status", "camera-transparent-micro", b"\x00\x40" + sector(b"Quorvane-KOV-SD-ccv1", b"N", 0))
    write("status", "archive", b"\x01\x40" + sector(b"Quorvane-KOV-SD-ccv2", incompatible=7) + "Kärtchen".encode())
    write("status", "form-x", b"\x02\x40" + sector(b"Quorvane-KOV-SD-ccv1", b"X"))
    write("status", "text-21", b"\x00\x40" + sector(b"Quorvane-KOV-SD-ccv1x"))
    write("status", "label-not-utf8", b"\x00\x40" + sector(b"Quorvane-KOV-SD-ccv1") + b"\xff\xfe\xc3")


def cli_seeds():
    cases = {
        "help": ["-h"], "help-long": ["--help"], "help-both": ["-h", "--help"],
        "version": ["-v"], "version-long": ["--version"],
        "status": ["e:", "status"], "status-case": ["e:", "Status"], "status-extra": ["e:", "status", "extra"],
        "status-other-volume": ["f:", "status"], "status-one-argument": ["e: status"],
        "controller": ["e:", "controllerID"], "firmware": ["e:", "firmwareVersion"],
        "wipe": ["e:", "wipeContent"], "reset": ["e:", "factoryReset"], "logout": ["e:", "logout"],
        "read-only": ["e:", "setReadOnly"], "read-write": ["e:", "setReadWrite"],
        "login": ["e:", "login", "--pin", "1234"], "login-joined": ["e:", "login --pin 1234"],
        "login-stdin": ["e:", "login", "--pin", "-"], "login-no-pin": ["e:", "login", "--pin"],
        "login-long-pin": ["e:", "login", "--pin", "7" * 300],
        "deactivate": ["e:", "deactivate", "--pin", "1234"],
        "activate": ["e:", "activate", "--pin", "1234", "--retryCounter", "3"],
        "activate-order": ["e:", "activate", "--retryCounter", "3", "--pin", "1234"],
        "activate-blank": ["e:", "activate", "--pin", "1234 --retryCounter", "3"],
        "activate-256": ["e:", "activate", "--pin", "1234", "--retryCounter", "256"],
        "activate-int-overflow": ["e:", "activate", "--pin", "1234", "--retryCounter", "2147483648"],
        "activate-huge": ["e:", "activate", "--pin", "1234", "--retryCounter", "99999999999999999999"],
        "activate-zeros": ["e:", "activate", "--pin", "1234", "--retryCounter", "0000010"],
        "tab": ["e:\tstatus"], "empty-argument": ["e:", "", "status"],
        "long-mount-point": ["a" * 3000, "status"], "long-pin": ["e:", "login", "--pin", "7" * 2000],
    }
    for name, args in cases.items():
        write("cli", name, b"\0".join(a.encode() for a in args))


def update_seeds():
    cases = {
        "newer": '{"versionCode": 17, "url": "https://www.quorvane.com/download"}',
        "other-members": '{"versionCode": 40, "url": "http://example.org/x", "notes": [1, 2]}',
        "same": '{"versionCode": 16, "url": "https://www.quorvane.com/download"}',
        "negative": '{"versionCode": -17, "url": "https://www.quorvane.com/download"}',
        "code-string": '{"versionCode": "17", "url": "https://www.quorvane.com/download"}',
        "no-url": '{"versionCode": 17}',
        "url-number": '{"versionCode": 17, "url": 5}',
        "array": '[{"versionCode": 17, "url": "https://www.quorvane.com/download"}]',
        "html": "<html><body>Not found</body></html>",
        "empty": "",
        "script": '{"versionCode": 17, "url": "javascript:alert(1)"}',
        "file": '{"versionCode": 17, "url": "file:///etc/passwd"}',
        "quote": '{"versionCode": 17, "url": "https://a.example/\'><b>x</b>"}',
        "no-host": '{"versionCode": 17, "url": "https:///path"}',
        "big-code": '{"versionCode": 1e300, "url": "https://a.example/"}',
    }
    for name, text in cases.items():
        write("update", name, text.encode())


if __name__ == "__main__":
    reply_seeds()
    status_seeds()
    cli_seeds()
    update_seeds()
