#!/usr/bin/env bash
# The main job: builds the library and the zbtrace tool, checks the sample
# configuration examples/vandrel.cfg and logs a few lines with it, leaving
# the trace file in out/run/. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run

build=build/run
cmake --preset linux -B "$build" -DZOZAZORU_TESTS=OFF >/dev/null
cmake --build "$build" --target zbtrace
zbtrace=$PWD/$build/bin/zbtrace

run=out/run
rm -rf "$run"
mkdir -p "$run"
cp examples/vandrel.cfg "$run/"
cd "$run"

# Each command is shown as it would be typed, then run.
show() {
  printf '\n$'
  for a in "$@"; do case $a in *" "*) printf ' "%s"' "$a" ;; *) printf ' %s' "$a" ;; esac; done
  echo
}
zb() { show zbtrace "$@"; "$zbtrace" "$@"; }

show zbtrace check
status=0
"$zbtrace" check 2>&1 || status=$?
[ "$status" -le 1 ] || exit "$status" # 2: no configuration file

zb log "run started in $PWD"
zb log -l warning "port 2: link down"
zb log -l error -t run -i "port 3 not found"
line="scan finished: 100% of ports, %s stays text"
printf '\n$ echo "%s" | zbtrace log -l info\n' "$line"
echo "$line" | "$zbtrace" log -l info

# The composed trace file name, from the settings the checker prints.
trace=$("$zbtrace" check --settings 2>/dev/null |
        sed -n 's/^net_cli_trace_output_file_filename = \(.*\) (active=[01])$/\1/p') || true
[ -n "$trace" ] && [ -f "$trace" ] || { echo "run: no trace file: '$trace'" >&2; exit 1; }
echo
echo "trace file: $trace"
echo "----"
cat "$trace"
