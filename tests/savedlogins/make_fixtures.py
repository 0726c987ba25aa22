#!/usr/bin/env python3
"""Writes the saved-logins file fixtures with the reference tools: json.dumps with its default
separators and ensure_ascii, and lzma.compress at preset 0 | PRESET_EXTREME.

For every case: <name>.users (the file to load, absent for "missing"), <name>.expected.users
(what a save of the loaded record must write, byte for byte; for a file a save must not replace,
the file itself), and one entry in cases.json
with the record the load must give and the console text it must print.
"""
import codecs
import json
import lzma
import os
import sys

PRESET = 0 | lzma.PRESET_EXTREME


def xz(data):
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, preset=PRESET)


def text(value):
    return json.dumps(value).encode("utf-8")


def rot13(s):
    return codecs.encode(s, "rot13")


def file_of(version, selected, pairs):
    """The bytes the launcher writes for a record; pairs is a list of (name, cookie or None)."""
    return xz(text([version, selected, {n: (rot13(c) if c is not None else None) for n, c in pairs}]))


EMPTY = (3, -1, [])
UPGRADE_2 = "Upgrading credentials store from 2 to 3\n"
SAMPLE = (3, 1, [("alice", "Cookie-A1"), ("bob", None)])
SAMPLE_FILE = file_of(*SAMPLE)
SAMPLE_TEXT = text([3, 1, {"alice": rot13("Cookie-A1"), "bob": None}])
UNICODE = (3, 2, [("zo\u00eb", None), ("\u540d\u524d", "abcXYZ-\u00e9"), ("\U0001F600user", "k"),
                  ("quote\"back\\slash\ttab\x7f", "c")])

# (name, file content or None for no file, expected record, expected console text)
CASES = [
    ("missing", None, EMPTY, ""),
    ("empty_store", xz(b"[3, -1, {}]"), EMPTY, ""),
    ("legacy_names", xz(text(["bob", "alice", "bob"])), (3, -1, [("bob", None), ("alice", None)]), ""),
    ("legacy_empty_list", xz(b"[]"), EMPTY, ""),
    ("v2_object", xz(text([2, 1, {"a": "x", "b": None, "c": "y"}])),
     (3, 1, [("a", None), ("b", None), ("c", None)]), UPGRADE_2),
    ("v2_list", xz(text([2, 0, ["a", "b", "a"]])), (3, 0, [("a", None), ("b", None)]), UPGRADE_2),
    # Values an upgrade drops anyway: whatever their type, the names stay.
    ("v2_values_not_text", xz(text([2, 0, {"a": True, "b": 5, "c": "x", "d": [1], "e": {}}])),
     (3, 0, [("a", None), ("b", None), ("c", None), ("d", None), ("e", None)]), UPGRADE_2),
    # Deeper than any outside JSON may nest, although its names would otherwise load.
    ("nested_too_deep", xz(b'[2, 0, {"a": ' + b"[" * 600 + b"]" * 600 + b"}]"), EMPTY, ""),
    # Decompresses to more than 1 MiB, although it would parse: loads as empty, and is kept.
    ("decompresses_past_cap", xz(b" " * (1 << 20) + SAMPLE_TEXT), EMPTY, ""),
    ("v1_object", xz(text([1, 5, {"old": None}])), (3, 5, [("old", None)]),
     "Upgrading credentials store from 1 to 3\n"),
    ("v3_rot13", SAMPLE_FILE, SAMPLE, ""),
    ("v3_unicode", file_of(*UNICODE), UNICODE, ""),
    ("v3_blanks_around", xz(b" \n[3,0,{\"x\":null}]\t "), (3, 0, [("x", None)]), ""),
    ("v4_kept", file_of(4, 0, [("n", "c")]), (4, 0, [("n", "c")]), ""),
    ("two_streams", xz(SAMPLE_TEXT[:10]) + xz(SAMPLE_TEXT[10:]), SAMPLE, ""),
    ("legacy_lzma", lzma.compress(SAMPLE_TEXT, format=lzma.FORMAT_ALONE, preset=PRESET), SAMPLE, ""),
    ("xz_then_lzma", xz(SAMPLE_TEXT[:7]) + lzma.compress(SAMPLE_TEXT[7:], format=lzma.FORMAT_ALONE), SAMPLE, ""),
    ("garbage_after_stream", SAMPLE_FILE + b"\xff not a stream", SAMPLE, ""),
    ("cut_in_header", SAMPLE_FILE[:5], EMPTY, ""),
    ("cut_in_middle", SAMPLE_FILE[:len(SAMPLE_FILE) // 2], EMPTY, ""),
    ("cut_only_footer_missing", SAMPLE_FILE[:-12], EMPTY, ""),
    ("cut_last_byte", SAMPLE_FILE[:-1], EMPTY, ""),
    ("second_stream_cut", SAMPLE_FILE + xz(b"more")[:-3], EMPTY, ""),
    ("damaged_check", SAMPLE_FILE[:-20] + bytes([SAMPLE_FILE[-20] ^ 0x01]) + SAMPLE_FILE[-19:], EMPTY, ""),
    ("not_compressed", b"[3, -1, {}]", EMPTY, ""),
    ("empty_file", b"", EMPTY, ""),
    ("not_json", xz(b"{not json"), EMPTY, ""),
    ("empty_text", xz(b""), EMPTY, ""),
    ("text_after_value", xz(b"[3, -1, {}] x"), EMPTY, ""),
    ("not_utf8", xz(b'["\xff\xfe"]'), EMPTY, ""),
    ("byte_order_mark", xz(b"\xef\xbb\xbf[3, -1, {}]"), EMPTY, ""),
]
# Files a start does not read although they may hold names: a save leaves them as they are.
KEPT = {"decompresses_past_cap"}
for i, shape in enumerate([42, "s", {}, True, None, [3, -1], [3, -1, {}, 0], [3, -1, ["a"]],
                           [3, -1, {"a": 5}], ["a", 1], [3.0, -1, {}], ["3", -1, {}], [3, None, {}],
                           [2, -1, "names"], [18446744073709551615, -1, {}]]):
    CASES.append((f"shape_{i}", xz(text(shape)), EMPTY, ""))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    manifest = []
    for name, content, (version, selected, pairs), console in CASES:
        path = os.path.join(out_dir, name + ".users")
        if content is None:
            if os.path.exists(path):
                os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
        with open(os.path.join(out_dir, name + ".expected.users"), "wb") as f:
            f.write(content if name in KEPT else file_of(version, selected, pairs))
        manifest.append({"name": name, "version": version, "selected": selected,
                         "pairs": [[n, c] for n, c in pairs], "console": console})
    with open(os.path.join(out_dir, "cases.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f)


if __name__ == "__main__":
    main(sys.argv[1])
