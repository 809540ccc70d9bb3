#!/usr/bin/env python3
"""window.py - many writer processes on one trace file with a size limit,
every record accounted for (Linux, run by hand).

Each run starts WRITERS hosts of the library (zb_shared_writer, beside the
test binaries) on one trace file with a LIMIT-byte limit and the single
archive, with window_shim.so preloaded, and feeds each RECORDS lines at once.
Meanwhile BUSY processes spin, so that writers are held off the processor
between their size call and their write. Afterwards every record is found in
the two files, or else its write in the writers' ledgers (window_shim.c):
into which file, where in it, and when that file was deleted. For each
record that is gone, a lower bound of the bytes written after its log call
began and before it went (from the sizes the ledger saw, in the order each
file's size grew: no clock is read) is set against the limit.

A record is gone early when that bound is below the limit. Unexplained:
gone with no write into a deleted file (a real loss, whatever the load).

Usage: bench/window.py [--runs N] [--writers W] [--records R] [--limit L]
                       [--busy B] [--build DIR]
Prints one line per run and the totals; exits 1 when any record is
unexplained or gone early beyond one per writer per 1,000 rotations.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "shared.txt"


def text_of(w, k, length):
    head = "w%02d k%06d " % (w, k)
    return head + chr(ord("a") + (w * 7 + k) % 26) * (length - len(head))


def build_shim(out_dir):
    so = os.path.join(out_dir, "window_shim.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-Wall", "-Wextra", "-o", so,
                    os.path.join(HERE, "window_shim.c"), "-ldl"], check=True)
    return so


def run_writers(work, writer, shim, writers, records, limit, length):
    with open(os.path.join(work, "shared.cfg"), "w") as f:
        f.write("net.cli.trace.output.file=true\n"
                "net.cli.trace.output.file.datetimeprefix=false\n"
                "net.cli.result.output.console=false\n"
                "net.cli.trace.output.file.filename=%s\n"
                "net.cli.trace.output.file.maxsize=%d\n" % (NAME, limit))
    procs = []
    for w in range(writers):
        env = dict(os.environ, LD_PRELOAD=shim, ZBT_LEDGER_NAME=NAME,
                   ZBT_LEDGER_OUT=os.path.join(work, "ledger.%02d" % w))
        err = open(os.path.join(work, "err.%02d" % w), "w")
        procs.append(subprocess.Popen([writer, "shared.cfg"], cwd=work, env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=err))
    # Let every writer get to its first read, so that all write at once.
    time.sleep(0.5)
    data = ["".join(text_of(w, k, length) + "\n" for k in range(records)).encode() for w in range(writers)]

    def feed(p, d):
        p.stdin.write(d)
        p.stdin.close()
    feeders = [threading.Thread(target=feed, args=(p, d)) for p, d in zip(procs, data)]
    for t in feeders:
        t.start()
    for t in feeders:
        t.join()
    return [p.wait() for p in procs]


def check(work, writers, records, limit, length):
    """Accounts for every record of one run; returns a dict of figures."""
    writes = defaultdict(list)  # record -> its writes, in order
    moved = {}     # file -> (size before, after) of the rename that made it the archive
    replaced = {}  # file -> (size before, after, replacing file, its size before)
    early_in = defaultdict(int)  # writer -> records written into an archive after it was made
    raced = defaultdict(int)     # ... of them, measured below the limit by their size call
    rotations = 0
    for w in range(writers):
        path = os.path.join(work, "ledger.%02d" % w)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                p = line.split()
                if p[0] == "W":
                    ev = dict(file=(int(p[1]), int(p[2])), start=int(p[3]), end=int(p[4]), s0=int(p[5]),
                              pre_file=(int(p[6]), int(p[7])), pre_size=int(p[8]),
                              pre_name=(int(p[9]), int(p[10])), pre_name_size=int(p[11]), rec=p[12],
                              followed=p[13] == "1")
                    if ev["rec"] != "-":
                        writes[ev["rec"]].append(ev)
                elif p[0] == "R":
                    rotations += 1
                    old = (int(p[1]), int(p[2]))
                    new = (int(p[5]), int(p[6]))
                    moved[new] = (int(p[7]), int(p[8]))
                    if old[0] != 0:
                        replaced[old] = (int(p[3]), int(p[4]), new, int(p[7]))
    # The files in the order the name held them: each R names the file that
    # followed the one it replaced.
    after = {old: r[2] for old, r in replaced.items()}

    def made_after(ev, f2):
        """1 when f2, the file that replaced the one the record went into,
        was made after the record's first size call. It was when the record
        followed the name to that file after that call; when that file
        was still to be renamed to the archive after the record's write, or
        after the library's last size call on it (measured below its size at
        that rename); or when a file the name held at the first size call
        (the one at the name; or the descriptor's, measured below its size
        at the rename that made it the archive) comes before f2 in the order
        the name held them."""
        if ev["followed"]:
            return True  # the name held the file after that size call
        m = moved.get(ev["file"])
        if m is not None and (ev["end"] <= m[0] or 0 <= ev["s0"] < m[0]):
            return True
        held = [ev["pre_name"]]
        m = moved.get(ev["pre_file"])
        if m is not None and 0 <= ev["pre_size"] < m[0]:
            held.append(ev["pre_file"])
        for x in held:
            for _ in range(len(after) + 1):
                if x not in after:
                    break
                x = after[x]
                if x == f2:
                    return True
        return False

    for ev_list in writes.values():
        for ev in ev_list:
            m = moved.get(ev["file"])
            if m is not None and ev["start"] >= m[1]:
                early_in[int(ev["rec"][1:3])] += 1
                if 0 <= ev["s0"] < limit:
                    raced[int(ev["rec"][1:3])] += 1
    present = defaultdict(int)
    torn = 0
    for name in (NAME, NAME + ".archive"):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            for raw in f.read().decode("latin-1").split("\n")[:-1]:
                ok = raw.startswith("Info: w") and len(raw) == 6 + length
                if ok:
                    rec = raw[6:17].replace(" ", "_", 1)
                    w, k = int(rec[1:3]), int(rec[5:11])
                    ok = raw[6:] == text_of(w, k, length)
                if ok:
                    present[rec] += 1
                else:
                    torn += 1
    fig = dict(rotations=rotations, gone=0, after_deletion=0, ambiguous=0, early=0, unexplained=0,
               torn=torn, doubled=sum(1 for c in present.values() if c > 1), min_newer=None,
               early_in=sum(early_in.values()), early_in_max=max(early_in.values(), default=0),
               raced=sum(raced.values()), raced_max=max(raced.values(), default=0),
               largest=max((ev["end"] for evs in writes.values() for ev in evs), default=0))
    early_by = defaultdict(int)
    for w in range(writers):
        for k in range(records):
            rec = "w%02d_k%06d" % (w, k)
            if present.get(rec):
                continue
            fig["gone"] += 1
            evs = writes.get(rec)
            if not evs:
                fig["unexplained"] += 1
                continue
            ev = evs[-1]
            r = replaced.get(ev["file"])
            if r is None:
                fig["unexplained"] += 1
                continue
            obefore, oafter, f2, f2_size = r
            n = ev["end"] - ev["start"]
            if ev["start"] >= oafter:
                fig["after_deletion"] += 1
                inside = False
            elif ev["end"] <= obefore:
                inside = True
            else:
                fig["ambiguous"] += 1
                inside = True
            # Bytes in the file it went into, from the first size call of
            # its log call (or the last, on the file the name led to) up to
            # the deletion, its own not counted ...
            first = ev["pre_size"] if ev["pre_file"] == ev["file"] else ev["s0"]
            if first >= 0:
                own_part = obefore - first - (n if inside else 0)
            else:
                own_part = obefore - ev["end"] if inside else 0
            # ... and in the file that replaced it, less what that file could
            # have held when the call began: nothing when it came later.
            if made_after(ev, f2):
                held = 0
            elif ev["pre_name"] == f2:
                held = ev["pre_name_size"]
            else:
                held = f2_size
            newer = max(0, own_part) + max(0, f2_size - held)
            if fig["min_newer"] is None or newer < fig["min_newer"]:
                fig["min_newer"] = newer
            if newer < limit:
                fig["early"] += 1
                early_by[w] += 1
    fig["early_max"] = max(early_by.values(), default=0)
    return fig


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--writers", type=int, default=16)
    ap.add_argument("--records", type=int, default=3000)
    ap.add_argument("--limit", type=int, default=8192)
    ap.add_argument("--length", type=int, default=40)
    ap.add_argument("--busy", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "linux"))
    ap.add_argument("--keep", action="store_true", help="keep each run's directory")
    a = ap.parse_args()
    writer = os.path.abspath(os.path.join(a.build, "bin", "zb_shared_writer"))
    if not os.access(writer, os.X_OK):
        sys.exit("window.py: %s: not built (cmake --build --preset linux)" % writer)
    top = tempfile.mkdtemp(prefix="zb-window-")
    shim = build_shim(top)
    spinners = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(a.busy)]
    totals = defaultdict(int)
    bad = False
    try:
        print("writers %d x %d records of %d bytes, limit %d, %d busy processes"
              % (a.writers, a.records, a.length + 7, a.limit, a.busy))
        for run in range(a.runs):
            work = os.path.join(top, "run%03d" % run)
            os.mkdir(work)
            codes = run_writers(work, writer, shim, a.writers, a.records, a.limit, a.length)
            fig = check(work, a.writers, a.records, a.limit, a.length)
            allowed = (fig["rotations"] + 999) // 1000
            broken = (fig["unexplained"] or fig["torn"] or fig["doubled"] or any(codes)
                      or fig["early_max"] > allowed)
            bad = bad or broken
            print("run %2d: rotations %d, gone %d (after deletion %d, ambiguous %d), gone early %d "
                  "(most for a writer %d, allowed %d), least newer %s, into an archive %d (most %d; raced in the "
                  "window %d, most %d), "
                  "largest file %d, unexplained %d, torn %d, doubled %d%s"
                  % (run, fig["rotations"], fig["gone"], fig["after_deletion"], fig["ambiguous"], fig["early"],
                     fig["early_max"], allowed, fig["min_newer"], fig["early_in"], fig["early_in_max"],
                     fig["raced"], fig["raced_max"],
                     fig["largest"], fig["unexplained"], fig["torn"], fig["doubled"],
                     "" if not any(codes) else ", writer status %s" % codes), flush=True)
            for key in ("rotations", "gone", "after_deletion", "ambiguous", "early", "early_in", "raced",
                        "unexplained"):
                totals[key] += fig[key]
            if not a.keep:
                shutil.rmtree(work)
        print("total: " + ", ".join("%s %d" % kv for kv in totals.items()))
    finally:
        for s in spinners:
            s.kill()
            s.wait()
        if not a.keep:
            shutil.rmtree(top, ignore_errors=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
