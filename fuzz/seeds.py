#!/usr/bin/env python3
"""Refreshes fuzz/corpus/<target>/ from the string literals of the unit-test tables.

Each literal (plain or raw, adjacent pieces joined) of the named test files becomes one seed.
Run from the repository root after a test table changes; the files are committed.
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"

# target -> (test files, prefix bytes put before each seed; several give one seed each)
TARGETS = {
    "accelerator": (["accelerator_parser_test.cpp", "desktop_text_hotkeys_test.cpp"], [b""]),
    "base64": (["base64_test.cpp", "updates_minisign_test.cpp"], [b""]),
    "url": (["url_parser_test.cpp", "transcription_rules_test.cpp"], [b"\x00"]),
    "transcription-reply": (["transcription_records_test.cpp"], [b""]),
    "release": (["updates_release_test.cpp", "updates_check_test.cpp"], [b""]),
    "semver": (["updates_semver_test.cpp", "updates_release_test.cpp"], [b""]),
    "minisign": (["updates_minisign_test.cpp"], [b"\x00", b"\x01", b"\x02"]),
    "asset-serving": (["context_test.cpp"], [b""]),
    "command-args": (["dispatcher_test.cpp", "session_integration_test.cpp"], [b""]),
    "backup-import": (["local_data_backup_test.cpp", "local_data_test.cpp"], [b""]),
    "style-corpus": (["local_data_style_corpus_test.cpp", "local_data_test.cpp"], [b""]),
}

ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\", '"': b'"', "'": b"'", "f": b"\f",
           "v": b"\v", "a": b"\a", "b": b"\b", "?": b"?"}

TOKEN = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"|(//[^\n]*)|(\s+)|(.)', re.S)


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif n in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]).group(0) != "0":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        elif n == "u":
            out += chr(int(body[i + 2:i + 6], 16)).encode("utf-8", "surrogatepass")
            i += 6
        else:
            out += ESCAPES.get(n, n.encode())
            i += 2
    return bytes(out)


def literals(text):
    """Adjacent literals are one string, as the compiler joins them."""
    current = None
    for m in TOKEN.finditer(text):
        raw, plain, comment, space = m.group(2), m.group(3), m.group(4), m.group(5)
        if raw is not None or plain is not None:
            piece = raw.encode() if raw is not None else unescape(plain)
            current = piece if current is None else current + piece
        elif comment is not None or space is not None:
            continue
        else:
            if current is not None:
                yield current
            current = None
    if current is not None:
        yield current


def main():
    wanted = sys.argv[1:] or list(TARGETS)
    for target in wanted:
        files, prefixes = TARGETS[target]
        seeds = set()
        for name in files:
            path = ROOT / "tests" / "unit" / name
            if not path.exists():
                continue
            for lit in literals(path.read_text(encoding="utf-8", errors="surrogateescape")):
                if lit.startswith(b"#include") or b"\n" in lit and target in ("accelerator",):
                    continue
                seeds.add(lit)
        directory = CORPUS / target
        directory.mkdir(parents=True, exist_ok=True)
        for old in directory.glob("t-*"):
            old.unlink()
        for seed in seeds:
            for prefix in prefixes:
                data = prefix + seed
                (directory / ("t-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)
        print(f"{target}: {len(seeds)} literals")


if __name__ == "__main__":
    main()
