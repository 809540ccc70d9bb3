#!/usr/bin/env bash
# The benchmark suite in one command: builds the preset "bench", checks that
# the contenders write the same lines and that writers sharing one trace file
# lose nothing, runs the suite with repetitions, counts instructions per
# message under callgrind and system calls per message under strace, and
# writes the report under out/bench/ (RESULTS.md, results.png and the raw
# data). Timings want a quiet machine, so this is no part of scripts/test.sh.
#
# Usage: scripts/bench.sh [--publish]
#   --publish         also rewrite the tracked report: bench/RESULTS.md,
#                     bench/results.png and the benchmark block of README.md
#                     (without it the checkout is left as it was)
#   ZBBENCH_QUICK=1   smoke test in a minute or two: 3 rounds, short runs;
#                     its figures are never published
#   ZBBENCH_ROUNDS    rounds; in each, every scenario runs once, its
#                     contenders one right after the other (default 11)
#   ZBBENCH_MIN_TIME  seconds per benchmark and round (default 0.2)
set -euo pipefail
cd "$(dirname "$0")/.."

publish=0
for arg in "$@"; do
  case $arg in
    --publish) publish=1 ;;
    -h|--help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done
quick=${ZBBENCH_QUICK:-0}
[ "$quick" = 0 ] || quick=1
if [ "$quick" = 1 ] && [ "$publish" = 1 ]; then
  echo "bench: a quick run is a smoke test; its figures are not published (drop ZBBENCH_QUICK)" >&2
  exit 2
fi
if [ "$quick" = 1 ]; then
  rounds=${ZBBENCH_ROUNDS:-3} min_time=${ZBBENCH_MIN_TIME:-0.02}
  cg_short=500 cg_long=2500 st_short=400 st_long=1200
else
  rounds=${ZBBENCH_ROUNDS:-11} min_time=${ZBBENCH_MIN_TIME:-0.2}
  cg_short=2000 cg_long=12000 st_short=2000 st_long=6000
fi
# The command as a user would type it again, for the report.
command="scripts/bench.sh"
[ "$publish" = 0 ] || command="$command --publish"
for v in ZBBENCH_MIN_TIME ZBBENCH_ROUNDS ZBBENCH_QUICK; do
  [ -z "${!v:-}" ] || command="$v=${!v} $command"
done

scripts/setup.sh bench
if ! command -v strace >/dev/null; then
  echo "bench: strace is missing; the system-call counts need it (Debian: apt-get install strace)" >&2
  exit 1
fi
if ! strace -f -o /dev/null true 2>/dev/null; then
  echo "bench: strace cannot trace here (ptrace not permitted?); the system-call counts need it" >&2
  exit 1
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target zozazoru_bench
bin=$PWD/build/bench/bin/zozazoru_bench
out=$PWD/out/bench
run_dir=$out/run
rm -rf "$out"
mkdir -p "$out"

echo "=== the contenders write the same lines; shared files lose nothing"
"$bin" --dir="$run_dir" --verify | tee "$out/verify.txt"

echo "=== timings: $rounds rounds"
"$bin" --dir="$run_dir" --rounds="$rounds" \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$out/bench.json" --benchmark_out_format=json

# Two runs of different length per contender; the difference divided by the
# difference in messages leaves out start-up and set-up.
# total SCENARIO CONTENDER MESSAGES: instructions of the whole run.
total() {
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.$1.$2.$3.out" \
    "$bin" --dir="$run_dir" --run="$1" --contender="$2" --messages="$3" >/dev/null 2>&1
  awk '/^totals:/ {print $2}' "$out/cg.$1.$2.$3.out"
}
echo "=== callgrind: instructions per message"
: >"$out/callgrind.txt"
for run in "S1 zozazoru" "S1 spdlog" "S1 floor" "S2 zozazoru" "S2 spdlog" "S2 floor" \
           "S4 zozazoru" "S4 spdlog" "S4m zozazoru" "S4m spdlog" "S4m floor" "S5 zozazoru" "S5 floor"; do
  set -- $run
  a=$(total "$1" "$2" $cg_short)
  b=$(total "$1" "$2" $cg_long)
  echo "$1 $2 $(( (b - a) / (cg_long - cg_short) ))" | tee -a "$out/callgrind.txt"
done

echo "=== strace: system calls per message"
for run in "S1 zozazoru" "S1 floor_write" "S2 zozazoru" "S2 spdlog" "S2 floor" "M4 zozazoru" "M4 floor" \
           "T2 zozazoru" "T2 floor"; do
  set -- $run
  for n in $st_short $st_long; do
    strace -c -f -o "$out/strace.$1.$2.$n.txt" \
      "$bin" --dir="$run_dir" --run="$1" --contender="$2" --messages="$n" >/dev/null
  done
  echo "$1 $2"
done

bench/show_bench.sh "$out"
ZBBENCH_SHOW_TOOL=$PWD/build/bench/bin/zbtrace bench/startup_bench.sh "$out"

report() {
  python3 bench/report.py --json "$out/bench.json" --callgrind "$out/callgrind.txt" \
    --callgrind-messages "$cg_short,$cg_long" --strace-dir "$out" --strace-messages "$st_short,$st_long" \
    --verify "$out/verify.txt" --nproc "$(nproc)" --work "$out" --command "$command" \
    --extra "$out/SHOW.md" "$out/STARTUP.md" \
    $([ "$quick" = 0 ] || echo --quick) "$@"
}
report --out "$out/RESULTS.md" --plot "$out/results.png"
if [ "$publish" = 1 ]; then
  report --out bench/RESULTS.md --plot bench/results.png --readme README.md
  echo "bench: published to bench/RESULTS.md, bench/results.png and README.md"
fi
echo
cat "$out/RESULTS.md"
# The trace files of the run are large and of no further use.
rm -rf "$run_dir"
