#!/usr/bin/env bash
# show_bench.sh - `zbtrace show` over a large trace pair (an archive and a live
# file of half the size each), each command against its baseline over the
# same two files, the two run one right after the other in every round (their
# order alternating from round to round); the ratio of each round is taken
# and the median of those is reported:
#   - --grep against `grep -E`: a rare literal ("port 1234" in about one
#     record in a thousand) and two common patterns, output to a pipe the
#     harness drains (grep stops at its first match on /dev/null);
#   - the short form to a pipe against `cat` to the same kind of pipe;
#   - -o json to /dev/null against `cat` to /dev/null;
# and -n 100 and the resident memory of each. Linux only; called by
# scripts/bench.sh.
#
# Usage: bench/show_bench.sh [OUT_DIR]   (default out/bench; writes SHOW.md)
#   ZBBENCH_SHOW_MIB  size of the pair in MiB (default 1024; 64 with
#                     ZBBENCH_QUICK=1)
#   ZBBENCH_ROUNDS    rounds; the median is taken (default 7, 3 with
#                     ZBBENCH_QUICK=1)
#   ZBBENCH_SHOW_TOOL a zbtrace already built (default: build the preset bench)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-$PWD/out/bench}
quick=${ZBBENCH_QUICK:-0}
if [ "$quick" = 0 ]; then mib=${ZBBENCH_SHOW_MIB:-1024} rounds=${ZBBENCH_ROUNDS:-7}
else mib=${ZBBENCH_SHOW_MIB:-64} rounds=${ZBBENCH_ROUNDS:-3}; fi
mkdir -p "$out"
tool=${ZBBENCH_SHOW_TOOL:-}
if [ -z "$tool" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target zbtrace
  tool=$PWD/build/bench/bin/zbtrace
fi
run_dir=$out/show-run
rm -rf "$run_dir"
mkdir -p "$run_dir"
python3 - "$tool" "$run_dir" "$mib" "$rounds" "$out/SHOW.md" <<'PY'
import os, random, statistics, subprocess, sys, threading, time

tool, run_dir, mib, rounds, report = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
archive, live = os.path.join(run_dir, "t.txt.archive"), os.path.join(run_dir, "t.txt")

# A block of varied records: stamps that move on every few dozen records,
# every label, call sites with and without a function, 1 in 100 records
# holding the words the common patterns look for, and 1 in 10 a scanned
# port, whose number starts with 1234 in 1 of 100 of them (the rare literal,
# in about 1 record in 1,000).
rng = random.Random(7)
sites = ["(120 ports.c fn:list_ports)", "(42 parser.c fn:parse)", "(7 net.c)", "(310 session.cpp fn:Session::open (int))"]
texts = ["Port %d not found", "session %d opened for user%d", "read %d bytes from adapter %d", "retry %d of %d",
         "value (%d) out of range %d"]
labels = ["Info:"] * 6 + ["Error:", "Warning:", "Debug:", "Debug+:"]
lines, second = [], 0
while sum(map(len, lines)) < 4 << 20:
    if rng.random() < 0.03:
        second += 1
    h, m, s = (second // 3600) % 24, (second // 60) % 60, second % 60
    text = rng.choice(texts).replace("%d", str(rng.randrange(1000)), 1).replace("%d", str(rng.randrange(100)))
    r = rng.random()
    if r < 0.01:
        text = "Port %d timeout after %d ms" % (rng.randrange(64), rng.randrange(5000))
    elif r < 0.11:
        port = 12340 + rng.randrange(10) if rng.random() < 0.01 else rng.choice([rng.randrange(20000, 65536), 51234])
        text = "port %d scanned, link up" % port
    lines.append("12/24/2026-%02d:%02d:%02d> %s %s %s\n" % (h, m, s, rng.choice(labels), text, rng.choice(sites)))
block = "".join(lines).encode()
count = len(lines)
del lines
for path in (archive, live):
    with open(path, "wb") as f:
        for _ in range(max(1, (mib << 20) // 2 // len(block))):
            f.write(block)
size = os.path.getsize(archive) + os.path.getsize(live)

def peak_kib(pid, done, out):
    """The child's own resident peak (VmHWM), read until it ends: the
    rusage of a child counts the harness's memory it was forked with."""
    while not done.is_set():
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        out[0] = max(out[0], int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.005)

def run(cmd, sink):
    """Wall seconds, resident KiB, output bytes of one run: its output
    drained from a pipe, or sent to /dev/null."""
    t0 = time.perf_counter()
    if sink == "null":
        with open(os.devnull, "wb") as null:
            p = subprocess.Popen(cmd, stdout=null)
    else:
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    done, peak = threading.Event(), [0]
    sampler = threading.Thread(target=peak_kib, args=(p.pid, done, peak))
    sampler.start()
    n = 0
    if sink != "null":
        while True:
            chunk = p.stdout.read(1 << 20)
            if not chunk:
                break
            n += len(chunk)
    _, status, _ = os.wait4(p.pid, 0)
    dt = time.perf_counter() - t0
    done.set()
    sampler.join()
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("show_bench: %s failed" % " ".join(cmd))
    return dt, peak[0], n

for path in (archive, live):  # into the page cache
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass

show = [tool, "show", "--suffix", "--tz", "UTC0", live]
grep = ["grep", "-h", "-E"]
cat = ["cat", archive, live]
# (label, show command, baseline command, baseline's name, sink, target ratio, target text)
pairs = [
    ("`show --grep 'port 1234[0-9]+ '` (rare literal)", show + ["--grep", "port 1234[0-9]+ "],
     grep + ["port 1234[0-9]+ ", archive, live], "grep -E", "pipe", 1.3, "at most 1.3"),
    ("`show --grep 'timeout'` (common literal)", show + ["--grep", "timeout"],
     grep + ["timeout", archive, live], "grep -E", "pipe", 1.1, "within 1.1"),
    ("`show --grep 'Port [0-9]+ timeout'` (common pattern)", show + ["--grep", "Port [0-9]+ timeout"],
     grep + ["Port [0-9]+ timeout", archive, live], "grep -E", "pipe", 1.1, "within 1.1"),
    ("`show` (short) to a pipe", show, cat, "cat to a pipe", "pipe", 2.0, "within 2"),
    ("`show -o json` to /dev/null", show + ["-o", "json"], cat, "cat to /dev/null", "null", 12.0, "within 12"),
    ("`show -o cat` to a pipe", show + ["-o", "cat"], cat, "cat to a pipe", "pipe", None, "-"),
]
times = {k: ([], []) for k in range(len(pairs))}
peaks = {k: [0, 0] for k in range(len(pairs))}
ratios = {k: [] for k in range(len(pairs))}
for rnd in range(rounds):
    for k, (_, a, b, _, sink, _, _) in enumerate(pairs):
        order = [(0, a), (1, b)] if rnd % 2 == 0 else [(1, b), (0, a)]
        got = {}
        for which, cmd in order:
            dt, pk, _ = run(cmd, sink)
            got[which] = dt
            times[k][which].append(dt)
            peaks[k][which] = max(peaks[k][which], pk)
        ratios[k].append(got[0] / got[1])
last = [run(show + ["-n", "100"], "pipe") for _ in range(rounds)]

def ms(t):
    return "%.1f ms" % (t * 1000)

md = ["# zbtrace show", "",
      "Trace pair of %.0f MiB (archive and live file, %d-byte records on average), in the page cache; %d rounds, "
      "each command and its baseline one right after the other (order alternating); the ratio is the median of the "
      "rounds' ratios. grep is GNU grep -E over the same two files." % (size / 2**20, len(block) // count, rounds), "",
      "| Command | show | baseline | show/baseline (median) | ratios' range | target | show resident | baseline resident |",
      "|---|---|---|---|---|---|---|---|"]
for k, (label, _, _, bname, _, target, ttext) in enumerate(pairs):
    r = ratios[k]
    md.append("| %s | %s | %s: %s | %.2f | %.2f-%.2f | %s%s | %.1f MiB | %.1f MiB |" % (
        label, ms(statistics.median(times[k][0])), bname, ms(statistics.median(times[k][1])), statistics.median(r),
        min(r), max(r), ttext, "" if target is None else (" (met)" if statistics.median(r) <= target else " (MISSED)"),
        peaks[k][0] / 1024, peaks[k][1] / 1024))
md += ["", "`show -n 100`: %s, %.1f MiB resident." % (ms(statistics.median(x[0] for x in last)), max(x[1] for x in last) / 1024),
       "", "Throughput of `show -o json` to /dev/null: %.0f MB/s." % (size / statistics.median(times[4][0]) / 1e6)]
with open(report, "w") as f:
    f.write("\n".join(md) + "\n")
print("\n".join(md))
PY
rm -rf "$run_dir"
