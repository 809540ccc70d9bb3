#!/usr/bin/env python3
"""Turns one run of zozazoru_bench (Google Benchmark JSON), the callgrind
counts and the strace summaries into RESULTS.md and a gnuplot PNG of time per
message.

Ratios are medians of per-round ratios: in round k every scenario runs once,
the contenders of a scenario one right after the other, and round k of one is
set against round k of the other.
Standard library only."""

import argparse
import datetime
import glob
import json
import os
import re
import statistics
import subprocess
import sys

SCENARIOS = [
    ("S1_file_flushed", "1. File, timestamp, flushed after every message"),
    ("S2_size_check", "2. As 1 with a size limit never reached (a size check after every message)"),
    ("S3_rotation", "3. As 2 with a 16384-byte limit (a rotation every few hundred messages)"),
    ("S4_dropped", "4. Message dropped by the level filter, through the exported zbtrace_LogMessage"),
    ("S4m_dropped_macro", "4m. As 4, through the ZBTRACE_LOG macro (floor: an empty loop body storing its index to a volatile)"),
    ("S5_console", "5. Console, standard output on /dev/null, flushed"),
    ("S6_buffered", "6. File, buffered (no flush)"),
    ("S7_initialize", "7. zbtrace_Initialize on a 250-line configuration file (per call)"),
]
CONTENDERS = ["zozazoru", "spdlog", "floor"]

# Scenarios of one trace file shared by writers: (scenario, title, baseline
# contender, what the baseline is). Times are per line, all writers together.
SHARED = [
    ("M4_processes", "M4. 4 processes append to one trace file, each its own context, 64 KiB limit",
     "floor", "4 processes, plain write() of the same lines on O_APPEND descriptors of one file, no rotation"),
    ("M16_processes", "M16. As M4 with 16 processes", "floor", "16 processes, plain appends as for M4"),
    ("T2_threads", "T2. One context, 2 threads, flushed, no limit", "floor",
     "2 threads, the same line to one write() on one shared O_APPEND descriptor, no lock"),
    ("T4_threads", "T4. As T2 with 4 threads", "floor", "4 threads, plain appends as for T2"),
    ("T8_threads", "T8. As T2 with 8 threads", "floor", "8 threads, plain appends as for T2"),
    ("T16_threads", "T16. As T2 with 16 threads", "floor", "16 threads, plain appends as for T2"),
]
# The thread scenarios and their targets against the plain appends of the
# same threads.
THREAD_TARGETS = [("T2_threads", 2, 1.2), ("T4_threads", 4, 1.3), ("T8_threads", 8, 1.3), ("T16_threads", 16, 1.1)]

# System-call counts: (scenario, contender, what the run is).
STRACE_RUNS = [
    ("S1", "zozazoru", "1. zozazoru"),
    ("S1", "floor_write", "1. write() floor"),
    ("S2", "zozazoru", "2. zozazoru"),
    ("S2", "spdlog", "2. spdlog"),
    ("S2", "floor", "2. floor"),
    ("M4", "zozazoru", "M4. zozazoru, per line of all writers"),
    ("M4", "floor", "M4. plain appends, per line of all writers"),
    ("T2", "zozazoru", "T2. zozazoru, per line of both threads"),
    ("T2", "floor", "T2. plain appends, per line of both threads"),
]
# The timing parent's own calls in a run of forked writers: how often its
# waitpid is interrupted depends on how long it waits, not on the writers.
PARENT_CALLS = {"wait4"}
WRITE_CALLS = {"write", "writev", "pwrite64", "pwritev", "pwritev2"}
METADATA_CALLS = {"stat", "lstat", "fstat", "newfstatat", "statx", "fstatat64", "stat64", "lstat64", "fstat64",
                  "access", "faccessat", "faccessat2"}

def to_ns(value, unit):
    return value * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def load_runs(path):
    """{(scenario, contender): {round: (ns, allocs)}} of the iteration runs. A
    run with a "lines" counter timed many lines per iteration: its time is
    given per line, and it has no allocation count."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        scenario, contender = parts[0], parts[1]
        rep = int(parts[2].split(":")[1]) if len(parts) > 2 else b.get("repetition_index", 0)
        ns = to_ns(b["real_time"], b["time_unit"])
        if b.get("lines"):
            ns /= b["lines"]
        runs.setdefault((scenario, contender), {})[rep] = (ns, b.get("allocs_per_msg"))
    return data.get("context", {}), runs


def median_time(runs, key):
    r = runs.get(key)
    return statistics.median(v[0] for v in r.values()) if r else None


def median_allocs(runs, key):
    r = runs.get(key)
    values = [v[1] for v in r.values() if v[1] is not None] if r else []
    return statistics.median(values) if values else None


def median_ratio(runs, a, b):
    ra, rb = runs.get(a), runs.get(b)
    if not ra or not rb:
        return None
    reps = sorted(set(ra) & set(rb))
    return statistics.median(ra[k][0] / rb[k][0] for k in reps) if reps else None


def fmt_time(ns):
    if ns is None:
        return "-"
    return f"{ns / 1000:.2f} µs" if ns >= 1000 else f"{ns:.1f} ns"


def fmt_ratio(r):
    return "-" if r is None else f"{r:.2f}"


def fmt_allocs(a):
    return "-" if a is None else (f"{a:.0f}" if a >= 1 else f"{a:.4f}")


def load_callgrind(path):
    counts = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3:
                    counts[(parts[0], parts[1])] = int(parts[2])
    return counts


ANNOTATED = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*?)\s*$")


def function_costs(path):
    """{function: instructions} of one callgrind output, by callgrind_annotate."""
    try:
        text = subprocess.run(["callgrind_annotate", "--threshold=100", path], capture_output=True, text=True,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    costs = {}
    for line in text.split("\n"):
        m = ANNOTATED.match(line)
        if m and "PROGRAM TOTALS" not in m.group(2):
            name = re.sub(r"\s*\[[^]]*\]$", "", m.group(2))             # the object file
            name = re.sub(r"^(\?\?\?|[^ ]*?\.[A-Za-z]+):(?!:)", "", name)  # the source file
            name = re.sub(r"\(.*\)|\s*\[clone [^]]*\]|'\d+$", "", name).strip()
            costs[name] = costs.get(name, 0) + int(m.group(1).replace(",", ""))
    return costs


def per_message_profile(work, scenario, contender, short, long_):
    a = function_costs(os.path.join(work, f"cg.{scenario}.{contender}.{short}.out"))
    b = function_costs(os.path.join(work, f"cg.{scenario}.{contender}.{long_}.out"))
    per = {}
    for name in set(a) | set(b):
        d = (b.get(name, 0) - a.get(name, 0)) / (long_ - short)
        if d >= 1:
            per[name] = d
    return per


# What the library does for a console record that the floor does not, and
# why it must; keyed by the function names of the profile.
CONSOLE_WHY = [
    ("utrace_vlog", "formats into a buffer of its own, measures the text and the format (a text ends at its "
     "first NUL; a format ending in a line feed ends the record in one, also when its text was cut at 16384 "
     "characters) and chooses the routes"),
    ("utrace_format_has_n", "scans the format for `%n`, which is refused: no caller's pointer is written through"),
    ("zbtrace_LogMessage", "the level filter of the configuration (result, trace and menu switches, the exact-level "
     "rule)"),
    ("utrace_console_put", "picks the stream by level (errors to standard error) or the host's capture buffer"),
    ("strchr", "the `%n` scan's search for each `%`"),
    ("strlen", "measures the formatted text (it ends at its first NUL) and the format (does it end in a line feed?)"),
    ("memcpy", "copies label and text into the one line"),
    ("utrace_level_label", "the label of the level, from the level table"),
    ("utrace_line::", "assembles label, text and call site into one line, so that the line is one write even on "
     "an unbuffered stream"),
]


def strace_calls(path):
    """{syscall: calls} of one strace -c summary."""
    calls = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 5 or not re.match(r"^[0-9.]+$", parts[0]) or parts[-1] == "total":
                continue
            calls[parts[-1]] = int(parts[3])
    return calls


def load_strace(work, short, long):
    """{(scenario, contender): {syscall: calls per message}}: the difference of
    a long and a short run over the difference in messages."""
    out = {}
    for path in glob.glob(os.path.join(work, f"strace.*.{long}.txt")):
        _, scenario, contender, _, _ = os.path.basename(path).split(".")
        other = os.path.join(work, f"strace.{scenario}.{contender}.{short}.txt")
        if not os.path.exists(other):
            continue
        a, b = strace_calls(other), strace_calls(path)
        per = {n: (b.get(n, 0) - a.get(n, 0)) / (long - short) for n in set(a) | set(b)}
        if scenario.startswith("M"):
            per = {n: v for n, v in per.items() if n not in PARENT_CALLS}
        out[(scenario, contender)] = {n: v for n, v in per.items() if abs(v) >= 0.0005}
    return out


def call_classes(per):
    """(writes, metadata calls, other calls) per message."""
    w = sum(v for n, v in per.items() if n in WRITE_CALLS)
    m = sum(v for n, v in per.items() if n in METADATA_CALLS)
    return w, m, sum(per.values()) - w - m


def fmt_calls(v):
    return "-" if v is None else f"{v:.3f}".rstrip("0").rstrip(".") if v else "0"


def targets(runs, cg, st):
    """(text, measured, passed) for every target of the suite."""
    z = lambda s: (s, "zozazoru")
    sp = lambda s: (s, "spdlog")
    fl = lambda s: (s, "floor")
    out = []

    def ratio_row(text, a, b, limit, strict=False):
        r = median_ratio(runs, a, b)
        out.append((text, fmt_ratio(r), r is not None and (r < limit if strict else r <= limit)))

    for s, n in (("S1_file_flushed", 1), ("S5_console", 5)):
        ratio_row(f"Scenario {n}: zozazoru at most 1.10 x the floor", z(s), fl(s), 1.10)
        ratio_row(f"Scenario {n}: zozazoru faster than spdlog", z(s), sp(s), 1.0, strict=True)
    ratio_row("Scenario 2: at most 2.0 x scenario 1", z("S2_size_check"), z("S1_file_flushed"), 2.0)
    ratio_row("Scenario 2: at most 1.75 x the flushed write() floor of scenario 1", z("S2_size_check"),
              ("S1_file_flushed", "floor_write"), 1.75)
    ratio_row("Scenario 2: at most 1.75 x spdlog's rotating sink", z("S2_size_check"), sp("S2_size_check"), 1.75)
    # The floor of scenario 2 writes and then measures the file by name; its
    # ratio to spdlog in the same run bounds the library's.
    base = median_ratio(runs, fl("S2_size_check"), sp("S2_size_check"))
    r = median_ratio(runs, z("S2_size_check"), sp("S2_size_check"))
    limit = base * 1.10 if base is not None else None
    out.append((f"Scenario 2: zozazoru/spdlog at most 1.10 x the floor's {fmt_ratio(base)} (a write, then a "
                f"size check of the file by name)",
                fmt_ratio(r), r is not None and limit is not None and r <= limit))
    per = st.get(("S2", "zozazoru"))
    w, m, o = call_classes(per) if per is not None else (None, None, None)
    out.append(("Scenario 2: one write per message (strace)", fmt_calls(w), w is not None and abs(w - 1) < 0.01))
    out.append(("Scenario 2: at most one metadata call per message (strace)", fmt_calls(m),
                m is not None and m < 1.01))
    out.append(("Scenario 2: no other system call per message (strace)", fmt_calls(o), o is not None and o < 0.01))
    ratio_row("Scenario 4 (exported function): no slower than spdlog's dropped message", z("S4_dropped"),
              sp("S4_dropped"), 1.0)
    a, b = cg.get(("S4", "zozazoru")), cg.get(("S4", "spdlog"))
    r = a / b if a is not None and b else None
    out.append(("Scenario 4 (exported function): at most spdlog's instructions (callgrind)", fmt_ratio(r),
                r is not None and r <= 1.0))
    ratio_row("Scenario 4m (ZBTRACE_LOG): at most 0.2 x spdlog's dropped message", z("S4m_dropped_macro"),
              sp("S4m_dropped_macro"), 0.2)
    ratio_row("Scenario 4m (ZBTRACE_LOG): at most 2.0 x the empty loop storing to a volatile",
              z("S4m_dropped_macro"), fl("S4m_dropped_macro"), 2.0)
    ratio_row("Scenario 6: at most 1.5 x the unflushed floor", z("S6_buffered"), fl("S6_buffered"), 1.5)
    for s, n in (("M4_processes", 4), ("M16_processes", 16)):
        ratio_row(f"{n} processes on one trace file: at most 2.0 x plain appends, per line", z(s), fl(s), 2.0)
    for s, n, limit in THREAD_TARGETS:
        ratio_row(f"{n} threads on one context: at most {limit:.1f} x the same threads' plain appends, per line",
                  z(s), fl(s), limit)
    for s, n, _ in THREAD_TARGETS:
        ratio_row(f"{n} threads on one context: records per second of all together at least one thread's "
                  "(time per line at most 1.0 x one thread's)", z(s), (s, "one_thread"), 1.0)
    for s, n in (("S1_file_flushed", 1), ("S2_size_check", 2), ("S4_dropped", 4), ("S4m_dropped_macro", "4m"),
                 ("S5_console", 5), ("S6_buffered", 6)):
        a = median_allocs(runs, z(s))
        # The counter is a whole number of allocations over many messages:
        # anything under one in a thousand messages is none per message.
        out.append((f"Scenario {n}: zero heap allocations per message", fmt_allocs(a), a is not None and a < 1e-3))
    return out


PLOTTED = [s for s, _ in SCENARIOS] + [s for s, _, _, _ in SHARED if s.startswith("M")]


def write_plot(runs, work, png):
    dat = os.path.join(work, "results.dat")
    with open(dat, "w") as f:
        f.write("scenario " + " ".join(CONTENDERS) + "\n")
        for s in PLOTTED:
            cells = []
            for c in CONTENDERS:
                t = median_time(runs, (s, c))
                cells.append("NaN" if t is None else f"{t:.3f}")
            f.write(s.split("_")[0] + " " + " ".join(cells) + "\n")
    script = f"""
set terminal pngcairo size 1100,560 font ",11"
set output '{png}'
set title 'Time per message (median), by scenario and contender; M: per line of all processes'
set ylabel 'ns per message (log scale)'
set logscale y
set yrange [0.1:*]
set grid ytics
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key top left
set xtics nomirror
plot '{dat}' using 2:xtic(1) title columnheader(2), '' using 3 title columnheader(3), '' using 4 title columnheader(4)
"""
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"report: no plot ({e})", file=sys.stderr)
        return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--json", required=True)
    ap.add_argument("--callgrind")
    ap.add_argument("--callgrind-messages", default="2000,12000", help="short,long")
    ap.add_argument("--strace-dir", help="directory of the strace.S.C.N.txt summaries")
    ap.add_argument("--strace-messages", default="2000,6000", help="short,long")
    ap.add_argument("--verify")
    ap.add_argument("--nproc", default=str(os.cpu_count()))
    ap.add_argument("--out", required=True)
    ap.add_argument("--plot")
    ap.add_argument("--work", default=".")
    ap.add_argument("--command", default="scripts/bench.sh", help="the command that made the run")
    ap.add_argument("--quick", action="store_true", help="a smoke-test run")
    ap.add_argument("--readme", help="README whose benchmark block is rewritten")
    ap.add_argument("--extra", nargs="*", default=[],
                    help="reports of the other benchmark scripts (show, start-up), appended where they exist")
    args = ap.parse_args()

    context, runs = load_runs(args.json)
    cg = load_callgrind(args.callgrind)
    cg_short, cg_long = (int(x) for x in args.callgrind_messages.split(","))
    st_short, st_long = (int(x) for x in args.strace_messages.split(","))
    st = load_strace(args.strace_dir, st_short, st_long) if args.strace_dir else {}
    reps = max((len(v) for v in runs.values()), default=0)
    when = context.get("date") or datetime.datetime.now().isoformat(timespec="seconds")

    md = []
    md.append("# Benchmark results\n")
    md.append(f"Run of `{args.command}` on {when}, {args.nproc} cores (`nproc`), {reps} rounds "
              "(in each round every scenario runs once, its contenders one right after the other), "
              "Release build, in one process (the M scenarios fork their writers from it).\n")
    if args.quick:
        md.append("**Quick mode** (a smoke test: few rounds, short runs): these figures show that the suite runs, "
                  "not what the library costs.\n")
    md.append("Contenders: **zozazoru** through `zbtrace_LogMessage` of the shared library (scenario 4m: through "
              "`ZBTRACE_LOG`); **spdlog** with its "
              "synchronous single-threaded sinks, set up to write the same line with the same flush policy; "
              "the **floor**, plain C stdio doing the least for the same line (strftime of the current time, "
              "snprintf of the text, one fwrite, one fflush). Message: `\"Port %d not found\\n\"` with one "
              "integer; file line `MM/DD/YYYY-HH:MM:SS> Error: Port 3 not found`, console line "
              "`Warning: Port 3 not found`. Times are medians of wall time per message; ratios are medians of "
              "the ratios of each round. The machine is shared and noisy: read the ratios, not the absolute "
              "times.\n")

    md.append("## Time per message\n")
    md.append("| Scenario | zozazoru | spdlog | floor | zozazoru/floor | zozazoru/spdlog | allocs/msg zozazoru | allocs/msg spdlog | allocs/msg floor |")
    md.append("|---|---|---|---|---|---|---|---|---|")
    for s, title in SCENARIOS:
        row = [title]
        row += [fmt_time(median_time(runs, (s, c))) for c in CONTENDERS]
        row.append(fmt_ratio(median_ratio(runs, (s, "zozazoru"), (s, "floor"))))
        row.append(fmt_ratio(median_ratio(runs, (s, "zozazoru"), (s, "spdlog"))))
        row += [fmt_allocs(median_allocs(runs, (s, c))) for c in CONTENDERS]
        md.append("| " + " | ".join(row) + " |")
    md.append("")
    md.append("What the floor does where it is not the plain flushed line: in scenarios 2 and 3 it has the "
              "library's behaviour before the sharing safety, the file measured by name after every write "
              "(statx of the size) and rotated by close, delete, rename and reopen; in scenario 4m it is the "
              "benchmark loop alone, its index stored to a volatile; in scenario 5 the console line carries no "
              "timestamp, so the floor takes none either; scenario 4 has no floor. Scenario 7 has no spdlog "
              "counterpart; its floor only opens the file, reads its lines and splits them at '='. Its "
              "allocations are per call. spdlog's rotating sink keeps one archive (max_files 1), like the "
              "library. Every dropped-message contender ends its message with a compiler barrier, so that the "
              "filter's fields are read again for each message instead of once for the loop.\n")
    written = median_time(runs, ("S1_file_flushed", "floor_write"))
    if written is not None:
        r = median_ratio(runs, ("S1_file_flushed", "zozazoru"), ("S1_file_flushed", "floor_write"))
        md.append(f"Scenario 1 with the **write() floor**, the same line handed to one `write` on a descriptor "
                  f"opened with `O_APPEND`, no stdio: {fmt_time(written)}, zozazoru/that floor {fmt_ratio(r)}. "
                  "This is the flushed floor of the size-limit target below: the library writes each record with "
                  "one `write` on an appending descriptor, so this floor makes the same system call and leaves "
                  "out only the library's own work; the stdio floor adds a copy into its buffer.\n")
    stamped = median_time(runs, ("S5_console", "floor_stamped"))
    if stamped is not None:
        r = median_ratio(runs, ("S5_console", "zozazoru"), ("S5_console", "floor_stamped"))
        md.append(f"Scenario 5 with a floor that, like a logger with a timestamp switch, takes and formats "
                  f"the time for every message although the console line shows none: {fmt_time(stamped)}, "
                  f"zozazoru/that floor {fmt_ratio(r)}. The target above is held against the stricter floor "
                  "without the timestamp.\n")

    md.append("## Sharing one trace file\n")
    md.append("| Scenario | zozazoru | baseline | zozazoru/baseline | baseline |")
    md.append("|---|---|---|---|---|")
    for s, title, base, what in SHARED:
        md.append(f"| {title} | {fmt_time(median_time(runs, (s, 'zozazoru')))} | "
                  f"{fmt_time(median_time(runs, (s, base)))} | "
                  f"{fmt_ratio(median_ratio(runs, (s, 'zozazoru'), (s, base)))} | {what} |")
    md.append("")
    md.append("Wall time per line, all writers together: the writers are set up first (forked processes each "
              "with its own context, or threads on one context), then released together through a pipe (a flag "
              "for threads), and the time runs from the release to the last `waitpid` (`join`), divided by the "
              "32000 lines of the M runs, shared out among the writers, or by the 20000 lines each thread of a T "
              "run writes. The lines are "
              "`MM/DD/YYYY-HH:MM:SS> Error: Writer ww line nnnnnnn`, 52 bytes; the plain writers format the same "
              "line (strftime, snprintf; the T threads keep their timestamp text for its second, as the library "
              "does) and write it. The library's trace file rotates about every 1260 lines in the M runs; the T "
              "runs have no size limit.\n")
    ones = [(n, median_ratio(runs, (s, "zozazoru"), (s, "one_thread")), median_time(runs, (s, "one_thread")))
            for s, n, _ in THREAD_TARGETS]
    if any(r is not None for _, r, _ in ones):
        md.append("Threads on one context against **one thread** alone on it, the same 20000 lines, in the same "
                  "round (time per line of all threads together / one thread's): "
                  + "; ".join(f"{n} threads {fmt_ratio(r)} (one thread {fmt_time(t)})" for n, r, t in ones)
                  + ". Below 1.0 the threads together log more records per second than one. The write of a "
                  "record with no size limit is made after the context's lock is let go, so the threads' "
                  "appends overlap as the plain threads' do.\n")

    if args.verify and os.path.exists(args.verify):
        with open(args.verify) as f:
            checks = [line.rstrip("\n") for line in f if line.strip()]
        md.append("Checks made before timing (`--verify`):\n")
        md.append("```")
        md.extend(checks)
        md.append("```\n")

    md.append("## Targets\n")
    md.append("| Target | Measured | Result |")
    md.append("|---|---|---|")
    for text, measured, ok in targets(runs, cg, st):
        md.append(f"| {text} | {measured} | {'pass' if ok else '**missed**'} |")
    md.append("")
    r21 = median_ratio(runs, ("S2_size_check", "zozazoru"), ("S1_file_flushed", "zozazoru"))
    r2s = median_ratio(runs, ("S2_size_check", "zozazoru"), ("S2_size_check", "spdlog"))
    r2w = median_ratio(runs, ("S2_size_check", "zozazoru"), ("S1_file_flushed", "floor_write"))
    r2f = median_ratio(runs, ("S2_size_check", "zozazoru"), ("S1_file_flushed", "floor"))
    t1 = median_time(runs, ("S1_file_flushed", "zozazoru"))
    t2 = median_time(runs, ("S2_size_check", "zozazoru"))
    extra = (t2 - t1) if t1 is not None and t2 is not None else None
    meta = sorted(n for n in st.get(("S2", "zozazoru"), {}) if n in METADATA_CALLS)
    md.append(f"Scenario 2 against spdlog's rotating sink: {fmt_ratio(r2s)} (scenario 2 / scenario 1: "
              f"{fmt_ratio(r21)}; / the write() floor: {fmt_ratio(r2w)}; / the stdio floor: {fmt_ratio(r2f)}). "
              "The sink keeps the size in a counter in memory and makes no system call for it; zozazoru checks "
              "the file after every write with one metadata call"
              + (f" (`{'`, `'.join(meta)}`)" if meta else "")
              + ", which is what keeps rotation right when several processes share one trace file. On "
              f"this machine the check adds {fmt_time(extra)} to a message whose write costs {fmt_time(t1)} in "
              "all.\n")

    if st:
        md.append("## System calls per message (strace)\n")
        md.append(f"`strace -c -f` of two runs of {st_short} and {st_long} messages of one scenario and contender "
                  "(`--run`); the difference in calls over the difference in messages, so that start-up and "
                  "set-up drop out. Writes: `write` and its vector and positional forms; metadata: the `stat` "
                  "family and `access`. Calls under 0.0005 per message are left out, and in the M runs the timing "
                  "parent's `wait4`.\n")
        md.append("| Run | writes/msg | metadata/msg | other/msg | calls per message |")
        md.append("|---|---|---|---|---|")
        for s, c, title in STRACE_RUNS:
            per = st.get((s, c))
            if per is None:
                continue
            w, m, o = call_classes(per)
            names = ", ".join(f"`{n}` {fmt_calls(v)}" for n, v in sorted(per.items(), key=lambda kv: (-kv[1], kv[0])))
            md.append(f"| {title} | {fmt_calls(w)} | {fmt_calls(m)} | {fmt_calls(o)} | {names} |")
        md.append("")

    if cg:
        md.append("## Instructions per message (callgrind)\n")
        md.append(f"User-space instructions per message: the difference of two runs of {cg_short} and {cg_long} "
                  f"messages divided by {cg_long - cg_short}. System calls count as the instructions that make "
                  "them.\n")
        md.append("| Scenario | zozazoru | spdlog | floor |")
        md.append("|---|---|---|---|")
        for s, title in SCENARIOS:
            key = s.split("_")[0]
            if not any((key, c) in cg for c in CONTENDERS):
                continue
            md.append(f"| {title} | " + " | ".join(str(cg.get((key, c), "-")) for c in CONTENDERS) + " |")
        md.append("")

    prof_z = per_message_profile(args.work, "S5", "zozazoru", cg_short, cg_long) if cg else {}
    prof_f = per_message_profile(args.work, "S5", "floor", cg_short, cg_long) if cg else {}
    if prof_z and prof_f:
        md.append("## The console route, instruction by instruction (scenario 5)\n")
        total_z, total_f = sum(prof_z.values()), sum(prof_f.values())
        md.append(f"Instructions per record by function, from the same two callgrind runs: zozazoru "
                  f"{total_z:.0f}, the floor {total_f:.0f} ({total_z / total_f:.2f} x). Both spend most of theirs "
                  "in the C library's `vsnprintf`, `fwrite` and `fflush`; the rows below are what the library "
                  "executes and the floor does not, or executes more of.\n")
        md.append("| Function | zozazoru | floor | what it is for |")
        md.append("|---|---|---|---|")
        rows = sorted(((n, z, prof_f.get(n, 0)) for n, z in prof_z.items() if n and z - prof_f.get(n, 0) >= 5),
                      key=lambda r: -(r[1] - r[2]))
        for name, z, f in rows[:14]:
            why = next((w for k, w in CONSOLE_WHY if k in name), "")
            md.append(f"| `{name}` | {z:.0f} | {f:.0f} | {why} |")
        md.append("")
        md.append("The floor formats straight into standard output's buffer and flushes it: it has no filter, no "
                  "refusal of `%n`, no label, no call site, no choice of stream or capture buffer and no cut at "
                  "16384 characters. Each of those is a promise of the library, so the difference stays; the "
                  "time ratio of scenario 5 is smaller than this one because both also make the same `write` "
                  "system call per record.\n")

    if args.plot:
        if write_plot(runs, args.work, os.path.abspath(args.plot)):
            md.append("## Plot\n")
            md.append(f"![time per message]({os.path.basename(args.plot)})\n")

    for extra in args.extra:
        if os.path.exists(extra):
            with open(extra) as f:
                md += [("#" + line if line.startswith("# ") else line) for line in f.read().rstrip("\n").split("\n")]
            md.append("")

    md.append("Reproduce: `scripts/bench.sh` (installs what is missing, builds the preset `bench`, runs the "
              "suite and writes this report under `out/bench/`); `scripts/bench.sh --publish` also rewrites "
              "`bench/RESULTS.md`, `bench/results.png` and the README's benchmark block.\n")
    with open(args.out, "w") as f:
        f.write("\n".join(md))
    if args.readme:
        splice_readme(args.readme, md, when, args.nproc, args.plot)


BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"


def splice_readme(path, md, when, nproc, plot):
    """Rewrites the README's block between the bench markers with a short table of ratios and the targets
    missed; the full tables stay in the report."""
    def rows(title):
        start = md.index(title)
        end = next((i for i in range(start + 1, len(md)) if md[i].startswith("## ")), len(md))
        table = [line for line in md[start + 1:end] if line.startswith("|")]
        return [[c.strip() for c in line.strip("|").split("|")] for line in table[2:]]

    block = [BEGIN, "", f"Latest run: {when[:10]}, {nproc} cores; ratios are medians of per-round ratios "
             "(below 1: zozazoru is faster). Every figure, the targets and how each was measured: "
             "[bench/RESULTS.md](bench/RESULTS.md).", "",
             "| Scenario | zozazoru / floor | zozazoru / spdlog |", "|---|---|---|"]
    for r in rows("## Time per message\n"):
        block.append(f"| {r[0]} | {r[4]} | {r[5]} |")
    block += ["", "| Scenario | zozazoru / baseline | baseline |", "|---|---|---|"]
    for r in rows("## Sharing one trace file\n"):
        block.append(f"| {r[0]} | {r[3]} | {r[4]} |")
    targets = rows("## Targets\n")
    missed = [r for r in targets if "missed" in r[2]]
    block += ["", f"{len(targets) - len(missed)} of {len(targets)} targets met"
              + ("." if not missed else "; missed: " + "; ".join(f"{r[0]} ({r[1]})" for r in missed) + "."), ""]
    block.append(END)
    with open(path) as f:
        text = f.read()
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + "\n".join(block) + tail)


if __name__ == "__main__":
    main()
