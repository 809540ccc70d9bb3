#!/usr/bin/python3
"""Compares what a collector delivered with what the writers logged.

Usage: check.py MANIFEST_DIR DELIVERED ZONE [--lnav]

MANIFEST_DIR holds one file per writer, the standard output of
zb_collect_writer (ID SEQ BEFORE AFTER LABEL LINE FILE FUNCTION<TAB>MESSAGE);
a file named ID.idle or ID.burst tells the writer's kind. DELIVERED holds one
JSON object per record, as the central configuration writes it; ZONE is the
writers' UTC offset (+05:30), which every delivered time must carry.

Every record must arrive exactly once with its level, message, line, file and
function, and a time within the seconds its call took (a raw record whole,
as its message, with none of these); nothing else may arrive. With --lnav, DELIVERED is instead the JSON array that lnav writes
for SELECT log_time, log_level, log_body, line, file, function: its levels
are lnav's names, its times local times without a zone. Prints the counts (lost, doubled, wrong fields, extra) with a few
examples of each; exits 1 when any count is not 0.
"""
import collections
import datetime
import json
import os
import sys


# The level each label has in examples/collectors/vandrel_trace.json.
LNAV_LEVELS = {"info": "Info", "error": "Error", "warning": "Warning", "debug": "Debug", "trace": "Debug+",
               "notice": "Unknown"}


def lnav_records(path, zone):
    """lnav's rows in the form the central collector writes."""
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)
    for row in rows:
        yield json.dumps({"time": row["log_time"].replace(" ", "T").split(".")[0] + zone,
                          "level": LNAV_LEVELS.get(row["log_level"], row["log_level"]),
                          "message": row["log_body"], "line": row["line"], "file": row["file"],
                          "function": row["function"]})


def main():
    manifest_dir, delivered_path, zone = sys.argv[1:4]
    lnav = sys.argv[4:] == ["--lnav"]
    expected = {}  # message -> fields
    kind = {}
    for name in sorted(os.listdir(manifest_dir)):
        wid, _, mode = name.partition(".")
        kind[wid] = mode
        with open(os.path.join(manifest_dir, name), encoding="utf-8") as f:
            for row in f:
                head, _, message = row.rstrip("\n").partition("\t")
                w, seq, before, after, label, line, file, function = head.split(" ")
                expected[message] = dict(writer=w, seq=int(seq), before=int(before), after=int(after),
                                         level=label, line=int(line), file=file, function=function)

    seen = collections.Counter()
    wrong, extra = [], []
    with open(delivered_path, encoding="utf-8") as f:
        for n, text in enumerate(lnav_records(delivered_path, zone) if lnav else f, 1):
            try:
                got = json.loads(text)
            except ValueError as e:
                extra.append(f"line {n}: not JSON ({e}): {text[:120]!r}")
                continue
            message = got.get("message")
            want = expected.get(message)
            if want is None:
                extra.append(f"line {n}: {text[:160]!r}")
                continue
            seen[message] += 1
            if want["level"] == "-":
                # A raw line has none of the fields: it comes whole.
                faults = [f"{k} {got[k]!r} in a raw line" for k in ("time", "level", "line", "file", "function")
                          if got.get(k) not in (None, "")]
                if faults:
                    wrong.append(f"{message[:60]!r}: " + "; ".join(faults))
                continue
            faults = [f"{k} {got.get(k)!r}, not {want[k]!r}"
                      for k in ("level", "line", "file", "function") if got.get(k) != want[k]]
            t = got.get("time", "")
            try:
                stamp = datetime.datetime.fromisoformat(t)
                if not t.endswith(zone):
                    faults.append(f"time {t!r} without the zone {zone}")
                elif not want["before"] <= stamp.timestamp() <= want["after"]:
                    faults.append(f"time {t!r} outside the call ({want['before']}..{want['after']})")
            except (TypeError, ValueError):
                faults.append(f"time {t!r}")
            if faults:
                wrong.append(f"{message[:60]!r}: " + "; ".join(faults))

    lost = [m for m in expected if seen[m] == 0]
    doubled = [m for m in expected if seen[m] > 1]
    print(f"records: {len(expected)} logged by {len(kind)} writers, "
          f"{sum(seen.values())} delivered of them, {len(extra)} other lines")
    by_writer = collections.Counter(expected[m]["writer"] for m in lost)
    detail = ", ".join(f"w{w} ({kind[w]}) {by_writer[w]}" for w in sorted(kind, key=int) if by_writer[w])
    print(f"lost {len(lost)}{': ' + detail if detail else ''}")
    print(f"doubled {len(doubled)}")
    print(f"wrong fields {len(wrong)}")
    print(f"extra {len(extra)}")
    for title, items in (("lost", [m[:80] for m in lost]), ("doubled", [m[:80] for m in doubled]),
                         ("wrong", wrong), ("extra", extra)):
        for item in items[:5]:
            print(f"  {title}: {item}")
    sys.exit(1 if lost or doubled or wrong or extra else 0)


main()
