#!/usr/bin/env bash
# show_bench.sh - `zbtrace show` over a large trace pair (an archive and a live
# file of half the size each), against `grep -E` over the same two files in
# the same run: a literal and a simple pattern, JSON output, the last 100
# records, and the resident memory of each. Every command's output goes to a
# pipe that the harness drains (grep stops at its first match when it writes
# to /dev/null). Linux only; called by scripts/bench.sh.
#
# Usage: bench/show_bench.sh [OUT_DIR]   (default out/bench; writes SHOW.md)
#   ZBBENCH_SHOW_MIB  size of the pair in MiB (default 1024; 64 with
#                     ZBBENCH_QUICK=1)
#   ZBBENCH_ROUNDS    runs of each command; the median is taken (default 5,
#                     3 with ZBBENCH_QUICK=1)
#   ZBBENCH_SHOW_TOOL a zbtrace already built (default: build the preset bench)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-$PWD/out/bench}
quick=${ZBBENCH_QUICK:-0}
if [ "$quick" = 0 ]; then mib=${ZBBENCH_SHOW_MIB:-1024} rounds=${ZBBENCH_ROUNDS:-5}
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
# every label, call sites with and without a function, and 1 in 100 records
# holding the word the patterns look for.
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
    if rng.random() < 0.01:
        text = "Port %d timeout after %d ms" % (rng.randrange(64), rng.randrange(5000))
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
        time.sleep(0.002)

def run(cmd):
    """Wall seconds, resident KiB, output bytes of one run (output drained)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
    done, peak = threading.Event(), [0]
    sampler = threading.Thread(target=peak_kib, args=(p.pid, done, peak))
    sampler.start()
    n = 0
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        n += len(chunk)
    _, status, _ = os.wait4(p.pid, 0)
    dt = time.perf_counter() - t0
    done.set()
    sampler.join()
    ru_peak = peak[0]
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("show_bench: %s failed" % " ".join(cmd))
    return dt, ru_peak, n

def median(cmd):
    runs = [run(cmd) for _ in range(rounds)]
    return statistics.median(r[0] for r in runs), max(r[1] for r in runs), runs[0][2]

for path in (archive, live):  # into the page cache
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass

show = [tool, "show", "--suffix", "--tz", "UTC0", live]
rows = []
for name, pattern in (("literal", "timeout"), ("simple pattern", "Port [0-9]+ timeout")):
    g = median(["grep", "-h", "-E", pattern, archive, live])
    s = median(show + ["--grep", pattern])
    rows.append(("`show --grep '%s'` (%s)" % (pattern, name), s, g))
j = median(show + ["-o", "json"])
c = median(show + ["-o", "cat"])
n = median(show + ["-n", "100"])
cat = median(["cat", archive, live])

def ms(t):
    return "%.1f ms" % (t * 1000)

md = ["# zbtrace show", "",
      "Trace pair of %.0f MiB (archive and live file, %d-byte records on average), in the page cache; medians of %d runs; "
      "output drained from a pipe. grep is GNU grep -E over the same two files in the same run." %
      (size / 2**20, len(block) // count, rounds), "",
      "| Command | show | grep -E | show/grep | show resident | grep resident |", "|---|---|---|---|---|---|"]
for label, s, g in rows:
    md.append("| %s | %s | %s | %.2f | %.1f MiB | %.1f MiB |" % (label, ms(s[0]), ms(g[0]), s[0] / g[0], s[1] / 1024, g[1] / 1024))
md += ["", "| Command | time | throughput | resident |", "|---|---|---|---|",
       "| `show -o json` | %s | %.0f MB/s | %.1f MiB |" % (ms(j[0]), size / j[0] / 1e6, j[1] / 1024),
       "| `show -o cat` | %s | %.0f MB/s | %.1f MiB |" % (ms(c[0]), size / c[0] / 1e6, c[1] / 1024),
       "| `show -n 100` | %s | - | %.1f MiB |" % (ms(n[0]), n[1] / 1024),
       "| `cat` of the two files (floor) | %s | %.0f MB/s | %.1f MiB |" % (ms(cat[0]), size / cat[0] / 1e6, cat[1] / 1024),
       "", "Targets: `--grep` within 2x grep, JSON at least 100 MB/s, `-n 100` in milliseconds, under 16 MiB resident."]
with open(report, "w") as f:
    f.write("\n".join(md) + "\n")
print("\n".join(md))
PY
rm -rf "$run_dir"
