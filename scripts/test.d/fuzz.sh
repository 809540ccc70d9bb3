#!/usr/bin/env bash
# Fuzzing stage: builds the libFuzzer targets (preset fuzz), replays the
# committed regression inputs, then runs each target a fixed number of
# executions from a scratch copy of its seed corpus, with a fixed seed: the
# same build always tries the same inputs, however fast the machine, so
# what the stage finds does not depend on the machine's speed. Any crash,
# sanitizer report, leak, broken invariant or timeout fails the stage.
#   FUZZ_RUNS     executions per target (default: the table below, about
#                 30-45 s a target on a slow 2-core machine); set it higher
#                 for a longer run by hand
#   FUZZ_SECONDS  upper bound on the time per target (default 300); a run
#                 stopped by it is reported as such, not as a finding
#   FUZZ_SEED     libFuzzer seed (default 20240601, fixed for reproducibility)
# The targets run with address-space randomization off where the system
# lets setarch turn it off: libFuzzer's comparison tracing sees pointer
# values, which would steer the mutations differently from run to run.
# fuzz_config and fuzz_message still differ a little between runs: they
# drive the library in a scratch directory of a random name, and what it
# does there is not quite the same from run to run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
secs=${FUZZ_SECONDS:-300}
seed=${FUZZ_SEED:-20240601}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=$root/build/fuzz/bin

norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom=(setarch "$(uname -m)" -R)
else
  echo "fuzz: cannot turn address-space randomization off here; runs may differ a little from run to run"
fi

declare -A max_len=([fuzz_config]=8192 [fuzz_message]=20000 [fuzz_paths]=2048 [fuzz_regex]=512 [fuzz_json]=8192)
# Executions per target: about 15 s each on a 15-core build machine (single
# process), which a slow 2-core machine takes two to three times as long for.
declare -A runs_for=([fuzz_config]=30000 [fuzz_message]=175000 [fuzz_paths]=500000 [fuzz_regex]=110000 [fuzz_json]=6000)
scratch=$(mktemp -d /tmp/zb-fuzz-stage.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
summary=()
status=0

for t in fuzz_config fuzz_message fuzz_paths fuzz_regex fuzz_json; do
  # Regressions first: every input found once must keep passing.
  reg=( "$root"/fuzz/regressions/$t/* )
  replayed=0
  if [ -e "${reg[0]}" ]; then
    if ! "$bin/$t" -close_fd_mask=3 -timeout=20 "${reg[@]}" >"$scratch/$t.replay.log" 2>&1; then
      echo "fuzz: $t: a regression input fails again:"; tail -40 "$scratch/$t.replay.log"
      status=1
    fi
    replayed=${#reg[@]}
  fi

  mkdir -p "$scratch/$t/corpus" "$scratch/$t/artifacts"
  cp "$root"/fuzz/corpus/$t/* "$scratch/$t/corpus/"
  log=$scratch/$t.log
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  set +e
  "${norandom[@]}" "$bin/$t" "${dict[@]}" -runs="${FUZZ_RUNS:-${runs_for[$t]}}" -max_total_time="$secs" -seed="$seed" -max_len="${max_len[$t]}" \
    -timeout=20 -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 -reload=0 \
    -artifact_prefix="$scratch/$t/artifacts/" "$scratch/$t/corpus" >"$log" 2>&1
  rc=$?
  set -e
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1 || true)
  runs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$done_line")
  took=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$done_line")
  if [ "$rc" -ne 0 ] || [ -z "$done_line" ]; then
    echo "fuzz: $t: FINDING (exit $rc):"; tail -60 "$log"
    for a in "$scratch/$t/artifacts"/*; do
      [ -e "$a" ] || continue
      mkdir -p "$root/build/fuzz/findings"
      cp "$a" "$root/build/fuzz/findings/"
      echo "fuzz: $t: input kept in build/fuzz/findings/$(basename "$a");" \
           "once fixed, add it to fuzz/regressions/$t/"
    done
    status=1
    summary+=("$t: FAILED after ${took:-?} s")
    continue
  fi
  bounded=
  [ "$runs" -lt "${FUZZ_RUNS:-${runs_for[$t]}}" ] && bounded=" (stopped by FUZZ_SECONDS=$secs before its runs)"
  summary+=("$t: ran ${took} s, ${runs} executions${bounded}, corpus $(ls "$scratch/$t/corpus" | wc -l) inputs, ${replayed} regression inputs replayed")
done

echo
echo "fuzzing summary:"
for s in "${summary[@]}"; do echo "  $s"; done
[ "$status" -eq 0 ] || { echo "fuzz: FAILED"; exit 1; }
echo "fuzz: passed"
