#!/usr/bin/env python3
"""zbtrace check --json on generated hostile configuration files, each read
by Python's strict decoder and parser: the output must be UTF-8 by RFC 3629
(bytes.decode('utf-8', 'strict') refuses surrogates, overlong forms and code
points past U+10FFFF) and JSON that json.loads takes whole.

Usage: json_strict.py ZBTRACE [FILES]   (default 300 files, a fixed seed)"""
import json
import os
import random
import subprocess
import sys
import tempfile

# Byte runs that hosts meet in real files and that once passed through raw.
PIECES = [b"\xed\xa0\x80", b"\xe0\x80\xaf", b"\xf4\x90\x80\x80", b"\xf5\x80", b"\xf7\xbf\xbf\xbf",
          b"\xc0\xaf", b"\xc2\x85", b"\x85", b"\xe9", b"\xff\xfe", b"\x1b[2J", b"\x00", b"\x7f",
          b"caf\xc3\xa9", b"\xf0\x9f\x98\x80", b"\\", b"\"", b"\t", b"\r"]


def hostile(rng):
    lines = []
    for _ in range(rng.randint(1, 12)):
        key = rng.choice([b"net.cli.trace.generic.params.2%d" % rng.randint(0, 9), b"k"])
        parts = [rng.choice(PIECES) if rng.random() < 0.6 else bytes([rng.randint(1, 255)])
                 for _ in range(rng.randint(1, 10))]
        text = b"".join(parts).replace(b"\n", b"").replace(b"=", b"").replace(b"#", b"")
        lines.append((key + text if key == b"k" else key) + b"=" + text)
    return b"\n".join(lines) + b"\n"


def main():
    tool = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(17)
    failed = 0
    with tempfile.TemporaryDirectory() as d:
        cfg = os.path.join(d, "vandrel.cfg")
        for i in range(count):
            data = hostile(rng)
            with open(cfg, "wb") as f:
                f.write(data)
            out = subprocess.run([tool, "check", "--json", "-c", cfg], capture_output=True).stdout
            try:
                doc = json.loads(out.decode("utf-8", "strict"))
                # the report's 56 lines and the library's one extension key
                assert isinstance(doc["findings"], list) and len(doc["settings"]) == 57
            except (UnicodeDecodeError, ValueError, KeyError, AssertionError) as e:
                failed += 1
                print("file %d %r: %s" % (i, data[:120], e))
    print("%d of %d outputs refused by the strict reader" % (failed, count))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
