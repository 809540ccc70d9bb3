#!/usr/bin/env bash
# The benchmark suite in one command: builds the preset "bench", checks that
# the contenders write the same lines, runs the suite with repetitions, counts
# instructions per message under callgrind, and writes bench/RESULTS.md and
# bench/results.png. Timings want a quiet machine, so this is no part of
# scripts/test.sh.
#   ZBBENCH_ROUNDS    rounds; in each, the contenders of a scenario run one
#                     right after the other (default 11)
#   ZBBENCH_MIN_TIME  seconds per benchmark and round (default 0.2)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh bench
rounds=${ZBBENCH_ROUNDS:-11}
min_time=${ZBBENCH_MIN_TIME:-0.2}

cmake --preset bench >/dev/null
cmake --build --preset bench --target zozazoru_bench
bin=build/bench/bin/zozazoru_bench
out="$PWD/build/bench/results"
run_dir=$out/run
mkdir -p "$out"
rm -rf "$run_dir"

echo "=== the contenders write the same lines"
"$bin" --dir="$run_dir" --verify | tee "$out/verify.txt"

echo "=== timings: $rounds rounds"
"$bin" --dir="$run_dir" --rounds="$rounds" \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$out/bench.json" --benchmark_out_format=json

echo "=== callgrind: instructions per message"
# Two runs of different length per contender; the difference divided by the
# difference in messages leaves out start-up and set-up.
short=2000 long=12000
: >"$out/callgrind.txt"
for s in S1 S2 S4; do
  for c in zozazoru spdlog floor; do
    [ "$s" = S4 ] && [ "$c" = floor ] && continue
    total() {
      valgrind --tool=callgrind --callgrind-out-file="$out/cg.$s.$c.$1.out" \
        "$bin" --dir="$run_dir" --run="$s" --contender="$c" --messages="$1" >/dev/null 2>&1
      awk '/^totals:/ {print $2}' "$out/cg.$s.$c.$1.out"
    }
    a=$(total $short)
    b=$(total $long)
    per=$(( (b - a) / (long - short) ))
    echo "$s $c $per" | tee -a "$out/callgrind.txt"
  done
done

python3 bench/report.py --json "$out/bench.json" --callgrind "$out/callgrind.txt" \
  --verify "$out/verify.txt" --nproc "$(nproc)" --out bench/RESULTS.md --plot bench/results.png --work "$out" --readme README.md
echo
cat bench/RESULTS.md
# The trace files of the run are large and of no further use.
rm -rf "$run_dir"
