#!/usr/bin/env bash
# startup_bench.sh - a whole `zbtrace log` process, as a script runs it, against
# `logger --no-act` with the same message: runs of the two alternated in one
# loop (and /bin/true, the cost of starting any process), the median wall time
# of each and their ratio, and the user-space instructions of one run of each
# under callgrind, the dynamic loader's share named. Linux only; called by
# scripts/bench.sh.
#
# Usage: bench/startup_bench.sh [OUT_DIR]   (default out/bench; writes STARTUP.md)
#   ZBBENCH_STARTUP_RUNS  runs of each command (default 200; 40 with ZBBENCH_QUICK=1)
#   ZBBENCH_SHOW_TOOL     a zbtrace already built (default: build the preset bench)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-$PWD/out/bench}
quick=${ZBBENCH_QUICK:-0}
if [ "$quick" = 0 ]; then runs=${ZBBENCH_STARTUP_RUNS:-200}; else runs=${ZBBENCH_STARTUP_RUNS:-40}; fi
mkdir -p "$out"
tool=${ZBBENCH_SHOW_TOOL:-}
if [ -z "$tool" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target zbtrace
  tool=$PWD/build/bench/bin/zbtrace
fi
logger=$(command -v logger || true)
[ -n "$logger" ] || { echo "startup_bench: logger(1) is missing (Debian: bsdutils)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The trace file on, the console off: what a cron job's `zbtrace log` does.
printf 'net.cli.trace.output.file=true\nnet.cli.result.output.console=false\n' >"$work/s.cfg"

instructions() {
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>&1) || true
  local total loader
  total=$(awk '/^totals:/ {print $2}' "$work/cg.out")
  loader=$(callgrind_annotate "$work/cg.out" 2>/dev/null | awk '/ld-linux/ {gsub(",", "", $1); s += $1} END {print s + 0}')
  echo "$total $loader"
}

python3 - "$tool" "$logger" "$work" "$runs" "$out/STARTUP.md" \
  "$(instructions "$tool" log -c s.cfg "backup done")" \
  "$(instructions "$logger" --no-act "backup done")" \
  "$(instructions /bin/true)" <<'PY'
import os, statistics, sys, time

tool, logger, work, runs, report = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
cg = [tuple(int(x) for x in a.split()) for a in sys.argv[6:9]]
cmds = [("zbtrace log", [tool, "log", "-c", "s.cfg", "backup done"]),
        ("logger --no-act", [logger, "--no-act", "backup done"]),
        ("/bin/true", ["/bin/true"])]
null = os.open(os.devnull, os.O_WRONLY)
acts = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
os.chdir(work)
times = {name: [] for name, _ in cmds}
ratios = []
for _ in range(runs):
    t = {}
    for name, argv in cmds:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=acts)
        os.waitpid(pid, 0)
        t[name] = time.perf_counter() - start
        times[name].append(t[name])
    ratios.append(t["zbtrace log"] / t["logger --no-act"])
med = {k: statistics.median(v) for k, v in times.items()}
ratio = statistics.median(ratios)
lines = ["## Start-up of the tool", "",
         f"{runs} runs of each, alternated in one loop, started with `posix_spawn` and waited for, output to "
         "/dev/null; `zbtrace log -c CFG \"backup done\"` with the trace file on and the console off, "
         "`logger --no-act \"backup done\"`, and `/bin/true` for the cost of starting any process. "
         "The ratio is the median of the per-run ratios.", "",
         "| Command | median wall time | user instructions (callgrind) | of which the dynamic loader |",
         "|---|---|---|---|"]
for (name, _), (total, loader) in zip(cmds, cg):
    lines.append(f"| `{name}` | {med[name] * 1e6:.0f} µs | {total:,} | {loader:,} |")
target = 0.7
lines += ["", f"`zbtrace log` / `logger --no-act`: **{ratio:.2f}** of the wall time (target: at most {target}; "
          f"{'pass' if ratio <= target else 'missed'}), {cg[0][0] / cg[1][0]:.2f} of the instructions.", ""]
with open(report, "w") as f:
    f.write("\n".join(lines))
print("\n".join(lines))
PY
