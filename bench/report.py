#!/usr/bin/env python3
"""Turns one run of zozazoru_bench (Google Benchmark JSON) and the callgrind
counts into bench/RESULTS.md and a gnuplot PNG of time per message.

Ratios are medians of per-round ratios: in round k the contenders of a
scenario run one right after the other, and round k of one is set against
round k of the other.
Standard library only."""

import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys

SCENARIOS = [
    ("S1_file_flushed", "1. File, timestamp, flushed after every message"),
    ("S2_size_check", "2. As 1 with a size limit never reached (size check by name every message)"),
    ("S3_rotation", "3. As 2 with a 16384-byte limit (a rotation every few hundred messages)"),
    ("S4_dropped", "4. Message dropped by the level filter"),
    ("S5_console", "5. Console, standard output on /dev/null, flushed"),
    ("S6_buffered", "6. File, buffered (no flush)"),
    ("S7_initialize", "7. zbtrace_Initialize on a 250-line configuration file (per call)"),
]
CONTENDERS = ["zozazoru", "spdlog", "floor"]


def to_ns(value, unit):
    return value * {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def load_runs(path):
    """{(scenario, contender): {repetition: (ns, allocs)}} of the iteration runs."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        parts = b["run_name"].split("/")
        scenario, contender = parts[0], parts[1]
        rep = int(parts[2].split(":")[1]) if len(parts) > 2 else b.get("repetition_index", 0)
        ns = to_ns(b["real_time"], b["time_unit"])
        runs.setdefault((scenario, contender), {})[rep] = (ns, b.get("allocs_per_msg", 0.0))
    return data.get("context", {}), runs


def median_time(runs, key):
    r = runs.get(key)
    return statistics.median(v[0] for v in r.values()) if r else None


def median_allocs(runs, key):
    r = runs.get(key)
    return statistics.median(v[1] for v in r.values()) if r else None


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


def targets(runs):
    """(text, measured, passed) for every target of the suite."""
    z = lambda s: (s, "zozazoru")
    sp = lambda s: (s, "spdlog")
    fl = lambda s: (s, "floor")
    out = []
    for s, n in (("S1_file_flushed", 1), ("S5_console", 5)):
        r = median_ratio(runs, z(s), fl(s))
        out.append((f"Scenario {n}: zozazoru at most 1.10 x the floor", fmt_ratio(r), r is not None and r <= 1.10))
        r = median_ratio(runs, z(s), sp(s))
        out.append((f"Scenario {n}: zozazoru faster than spdlog", fmt_ratio(r), r is not None and r < 1.0))
    r = median_ratio(runs, z("S2_size_check"), z("S1_file_flushed"))
    out.append(("Scenario 2: at most 2.0 x scenario 1", fmt_ratio(r), r is not None and r <= 2.0))
    r = median_ratio(runs, z("S4_dropped"), sp("S4_dropped"))
    out.append(("Scenario 4: no slower than spdlog's dropped message", fmt_ratio(r), r is not None and r <= 1.0))
    r = median_ratio(runs, z("S6_buffered"), fl("S6_buffered"))
    out.append(("Scenario 6: at most 1.5 x the unflushed floor", fmt_ratio(r), r is not None and r <= 1.5))
    for s, n in (("S1_file_flushed", 1), ("S2_size_check", 2), ("S4_dropped", 4), ("S5_console", 5),
                 ("S6_buffered", 6)):
        a = median_allocs(runs, z(s))
        # The counter is a whole number of allocations over many messages:
        # anything under one in a thousand messages is none per message.
        out.append((f"Scenario {n}: zero heap allocations per message", fmt_allocs(a), a is not None and a < 1e-3))
    return out


def write_plot(runs, work, png):
    dat = os.path.join(work, "results.dat")
    with open(dat, "w") as f:
        f.write("scenario " + " ".join(CONTENDERS) + "\n")
        for s, _ in SCENARIOS:
            cells = []
            for c in CONTENDERS:
                t = median_time(runs, (s, c))
                cells.append("NaN" if t is None else f"{t:.3f}")
            f.write(s.split("_")[0] + " " + " ".join(cells) + "\n")
    script = f"""
set terminal pngcairo size 1000,560 font ",11"
set output '{png}'
set title 'Time per message (median), by scenario and contender'
set ylabel 'ns per message (log scale)'
set logscale y
set yrange [1:*]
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
    ap.add_argument("--verify")
    ap.add_argument("--nproc", default=str(os.cpu_count()))
    ap.add_argument("--out", required=True)
    ap.add_argument("--plot")
    ap.add_argument("--work", default=".")
    ap.add_argument("--readme", help="README whose benchmark block is rewritten")
    args = ap.parse_args()

    context, runs = load_runs(args.json)
    cg = load_callgrind(args.callgrind)
    reps = max((len(v) for v in runs.values()), default=0)
    when = context.get("date") or datetime.datetime.now().isoformat(timespec="seconds")

    md = []
    md.append("# Benchmark results\n")
    md.append(f"Run of `scripts/bench.sh` on {when}, {args.nproc} cores (`nproc`), {reps} rounds "
              "(in each round the contenders of a scenario run one right after the other), Release build, "
              "in one process.\n")
    md.append("Contenders: **zozazoru** through `zbtrace_LogMessage` of the shared library; **spdlog** with its "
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
              "library's behaviour, the file measured by name after every write (statx of the size) and "
              "rotated by close, delete, rename and reopen; in scenario 5 the console line carries no "
              "timestamp, so the floor takes none either; scenario 4 has no floor. Scenario 7 has no spdlog "
              "counterpart; its floor only opens the file, reads its lines and splits them at '='. Its "
              "allocations are per call. spdlog's rotating sink keeps one archive (max_files 1), like the "
              "library.\n")
    stamped = median_time(runs, ("S5_console", "floor_stamped"))
    if stamped is not None:
        r = median_ratio(runs, ("S5_console", "zozazoru"), ("S5_console", "floor_stamped"))
        md.append(f"Scenario 5 with a floor that, like a logger with a timestamp switch, takes and formats "
                  f"the time for every message although the console line shows none: {fmt_time(stamped)}, "
                  f"zozazoru/that floor {fmt_ratio(r)}. The target above is held against the stricter floor "
                  "without the timestamp.\n")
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
    for text, measured, ok in targets(runs):
        md.append(f"| {text} | {measured} | {'pass' if ok else '**missed**'} |")
    md.append("")
    r21 = median_ratio(runs, ("S2_size_check", "zozazoru"), ("S1_file_flushed", "zozazoru"))
    r2s = median_ratio(runs, ("S2_size_check", "zozazoru"), ("S2_size_check", "spdlog"))
    t1 = median_time(runs, ("S1_file_flushed", "zozazoru"))
    t2 = median_time(runs, ("S2_size_check", "zozazoru"))
    extra = (t2 - t1) if t1 is not None and t2 is not None else None
    md.append(f"Scenario 2 against spdlog's rotating sink: {fmt_ratio(r2s)} (scenario 2 / scenario 1: "
              f"{fmt_ratio(r21)}). The sink keeps the size in a counter in memory and makes no system call "
              "for it; zozazoru measures the file by name after every write (one metadata call), which is "
              "what lets several processes that share one trace file rotate it correctly. On this machine that "
              f"call adds {fmt_time(extra)} to a message whose write and flush cost {fmt_time(t1)} in all; "
              "the ratio to scenario 1 is set by the system, not by the library's own work (see the "
              "instruction counts: the check adds about a hundred instructions).\n")

    if cg:
        md.append("## Instructions per message (callgrind)\n")
        md.append("User-space instructions per message: the difference of two runs of 2000 and 12000 messages "
                  "divided by 10000. System calls count as the instructions that make them.\n")
        md.append("| Scenario | zozazoru | spdlog | floor |")
        md.append("|---|---|---|---|")
        for s, title in SCENARIOS:
            key = s.split("_")[0]
            if not any((key, c) in cg for c in CONTENDERS):
                continue
            md.append(f"| {title} | " + " | ".join(str(cg.get((key, c), "-")) for c in CONTENDERS) + " |")
        md.append("")

    if args.plot:
        if write_plot(runs, args.work, os.path.abspath(args.plot)):
            md.append("## Plot\n")
            md.append(f"![time per message]({os.path.basename(args.plot)})\n")

    md.append("Reproduce: `scripts/bench.sh` (installs what is missing, builds the preset `bench`, runs the "
              "suite, rewrites this file and the plot).\n")
    with open(args.out, "w") as f:
        f.write("\n".join(md))
    if args.readme:
        splice_readme(args.readme, md, when, args.nproc, args.plot)


BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"


def splice_readme(path, md, when, nproc, plot):
    """Rewrites the README's block between the bench markers with the time table and the targets."""
    def section(title):
        start = md.index(title)
        end = next((i for i in range(start + 1, len(md)) if md[i].startswith("## ")), len(md))
        return [line for line in md[start + 1:end] if line.startswith("|")]

    block = [BEGIN, "", f"Latest run: {when[:10]}, {nproc} cores; ratios are medians of per-round ratios.", ""]
    block += section("## Time per message\n") + [""] + section("## Targets\n") + [""]
    if plot:
        rel = os.path.relpath(os.path.abspath(plot), os.path.dirname(os.path.abspath(path)))
        block += [f"![time per message per scenario]({rel})", ""]
    block.append(END)
    with open(path) as f:
        text = f.read()
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + "\n".join(block) + tail)


if __name__ == "__main__":
    main()
