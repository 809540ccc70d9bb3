#!/usr/bin/python3
"""Compares what a central journal stored with what the writers logged.

Usage: journal_check.py MANIFEST_DIR ENTRIES IDENT DROPPED [STORED AFTER]

MANIFEST_DIR holds the standard output of each zb_collect_writer (ID SEQ
BEFORE AFTER LABEL LINE FILE FUNCTION<TAB>MESSAGE); ENTRIES the output of
journalctl -o json --all on the central store; IDENT the writers'
SYSLOG_IDENTIFIER; DROPPED the sum of the "records dropped" the writers
reported on standard error. The counts the library sent to the journal
itself, entries of IDENT "Unable to write to PLACE: N records dropped",
are added to it. Every record must be stored once with its priority,
identifier, level and call site, or be one of those reported dropped:
stored + dropped = written, nothing doubled, nothing wrong, nothing else
from IDENT.

An uploader that was stopped sends again, when it starts, what it sent
after the cursor it saved. STORED and AFTER (journalctl -o json output too)
are what the central store held when the uploader stopped, and the edge's
entries after the cursor it saved: a record in both may be stored twice,
no other record more than once. Prints the counts with a few examples of
each; exits 1 when they do not hold.
"""
import collections
import json
import os
import re
import sys

COUNT = re.compile(r"Unable to write to .*: ([0-9]+) records dropped")

# The label of each level the library writes, and the priority it sends.
PRIORITY = {"Info": 6, "Error": 3, "Warning": 4, "Debug": 7, "Debug+": 7, "Unknown": 5}
LABELS = {0: "Info", 50: "Error", 100: "Warning", 1001: "Debug+"}
LABELS.update({n: "Debug" for n in (200, 300, 400, 500, 600, 700, 900, 1000)})


def messages(path, ident):
    """The messages of IDENT's entries in journalctl's JSON output."""
    with open(path, encoding="utf-8") as f:
        return {e.get("MESSAGE") for e in map(json.loads, f) if e.get("SYSLOG_IDENTIFIER") == ident}


def main():
    manifest_dir, entries_path, ident, dropped = sys.argv[1:5]
    dropped = int(dropped)
    resent = set()
    if len(sys.argv) == 7:
        resent = messages(sys.argv[5], ident) & messages(sys.argv[6], ident)
    expected = {}
    for name in sorted(os.listdir(manifest_dir)):
        with open(os.path.join(manifest_dir, name), encoding="utf-8") as f:
            for row in f:
                # The writer's console lines (its own records, with the result
                # console on) hold no tab.
                if "\t" not in row:
                    continue
                head, _, message = row.rstrip("\n").partition("\t")
                w, seq, before, after, label, line, file, function = head.split(" ")
                expected[message] = dict(label=label, line=line, file=file, function=function)

    seen = collections.Counter()
    counts = {}
    wrong, extra = [], []
    with open(entries_path, encoding="utf-8") as f:
        for n, text in enumerate(f, 1):
            entry = json.loads(text)
            if entry.get("SYSLOG_IDENTIFIER") != ident:
                continue
            message = entry.get("MESSAGE")
            want = expected.get(message) if isinstance(message, str) else None
            count = COUNT.fullmatch(message) if want is None and isinstance(message, str) else None
            if count:
                # An uploader's restart may store a count twice, alike.
                counts[(entry.get("_PID"), entry.get("__REALTIME_TIMESTAMP"), message)] = int(count.group(1))
                continue
            if want is None:
                extra.append(f"entry {n}: {str(message)[:100]!r}")
                continue
            seen[message] += 1
            try:
                label = LABELS.get(int(entry.get("ZBTRACE_LEVEL")), "Unknown")
            except (TypeError, ValueError):
                label = None
            got = {"label": label, "priority": entry.get("PRIORITY"), "line": entry.get("CODE_LINE"),
                   "file": os.path.basename(entry.get("CODE_FILE") or ""), "function": entry.get("CODE_FUNC")}
            want = dict(want, priority=str(PRIORITY[want["label"]]))
            faults = [f"{k} {got[k]!r}, not {want[k]!r}" for k in got if got[k] != want[k]]
            if faults:
                wrong.append(f"{message[:60]!r}: " + "; ".join(faults))

    dropped += sum(counts.values())
    lost = [m for m in expected if seen[m] == 0]
    doubled = [m for m in expected if seen[m] > (2 if m in resent else 1)]
    again = [m for m in expected if m in resent and seen[m] == 2]
    stored = len(expected) - len(lost)
    print(f"records: {len(expected)} written, {stored} stored, {dropped} reported dropped, "
          f"{sum(seen.values())} entries of them, {len(extra)} other entries of {ident}")
    print(f"not stored {len(lost)}")
    print(f"doubled {len(doubled)}")
    print(f"sent again after the uploader's saved cursor {len(again)} of {len(resent)} that could be")
    print(f"wrong fields {len(wrong)}")
    print(f"extra {len(extra)}")
    for title, items in (("not stored", [m[:80] for m in lost]), ("doubled", [m[:80] for m in doubled]),
                         ("wrong", wrong), ("extra", extra)):
        for item in items[:5]:
            print(f"  {title}: {item}")
    ok = stored + dropped == len(expected) and not doubled and not wrong and not extra
    sys.exit(0 if ok else 1)


main()
