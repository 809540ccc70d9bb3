#!/usr/bin/env bash
# Collectors: the configurations of examples/collectors/ run against trace
# files that eight writer processes share and rotate about once a second.
#   rsyslog end to end: an edge daemon follows the file and forwards each
#     record over TCP to a central daemon, which writes JSON;
#   syslog-ng as the edge, forwarding to the same central rsyslog;
#   each edge stopped across one rotation and started again, with
#   examples/collectors/catch-up.sh around the stop;
#   lnav reading the live file and its archive, headless.
# Every record must arrive exactly once with the right fields, and nothing
# else. Daemons run in the foreground in directories of their own under
# build/collectors, on free loopback ports, and are stopped before the
# stage ends; the system's own rsyslog is never started.
# Installs what it needs through apt-get (as root; CI runs as root).
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/../.."
. scripts/test.d/lib.bash
src=$PWD
bin=$src/${ZB_BUILD_LINUX:-build/linux}/bin
out=$src/build/collectors
examples=$src/examples/collectors
bound=120 # seconds a run may take before it fails

# ---------------------------------------------------------------- packages

# syslog-ng-core conflicts with rsyslog (installing it removes rsyslog), so
# its package is only unpacked under build/, and its libraries installed.
syslog_ng_libs=(libcap2 libglib2.0-0 libivykis0 libjson-c5 libnet1 libpcre3 libssl3 libwrap0)
want=(rsyslog lnav python3 "${syslog_ng_libs[@]}")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Installing rsyslog must not start the system's daemon.
[ ${#missing[@]} = 0 ] || install_quietly "${missing[@]}"

tools=$src/build/collector-tools
sng=$tools/syslog-ng
if [ ! -x "$sng/usr/sbin/syslog-ng" ]; then
  step "unpacking syslog-ng-core into $sng"
  rm -rf "$tools"
  mkdir -p "$tools"
  # apt-get download as root warns that _apt cannot write here: harmless.
  (cd "$tools" && apt-get -o DPkg::Lock::Timeout=900 -qq download syslog-ng-core 2>&1 | grep -v unsandboxed) || true
  deb=$(ls "$tools"/syslog-ng-core_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || fail "apt-get download syslog-ng-core"
  dpkg -x "$deb" "$sng"
fi

[ -x "$bin/zb_collect_writer" ] || cmake --build --preset linux --target zb_collect_writer >/dev/null ||
  fail "no $bin/zb_collect_writer"

rm -rf "$out"
mkdir -p "$out"
# syslog-ng's persist-tool, for catch-up.sh, from the unpacked package.
persist_tool=$out/persist-tool
printf '#!/bin/sh\nLD_LIBRARY_PATH="%s" exec "%s" "$@"\n' "$sng/usr/lib/syslog-ng" "$sng/usr/bin/persist-tool" >"$persist_tool"
chmod +x "$persist_tool"

# configure FROM TO OLD NEW [OLD NEW...]: FROM with each OLD text replaced
# by NEW, written to TO; each OLD must be in FROM, so the shipped file and
# the tested one differ in exactly these values.
configure() {
  local from=$1 to=$2 text
  text=$(cat "$from")
  shift 2
  while [ $# -gt 0 ]; do
    [[ "$text" == *"$1"* ]] || fail "$(basename "$from") no longer holds '$1'"
    text=${text//"$1"/"$2"}
    shift 2
  done
  printf '%s\n' "$text" >"$to"
}

# start_rsyslog DIR: rsyslogd in the foreground on DIR/rsyslog.conf, which
# includes DIR/collector.conf; its work directory is DIR/work. Sets
# rsyslog_pid.
start_rsyslog() {
  local dir=$1
  mkdir -p "$dir/work"
  cat >"$dir/rsyslog.conf" <<EOF
global(workDirectory="$dir/work" maxMessageSize="64k")
module(load="imuxsock" SysSock.Use="off")
include(file="$dir/collector.conf")
EOF
  rsyslogd -N1 -f "$dir/rsyslog.conf" >"$dir/check.log" 2>&1 || { cat "$dir/check.log"; fail "rsyslogd -N1 on $dir"; }
  rsyslogd -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" >"$dir/daemon.log" 2>&1 &
  rsyslog_pid=$!
  started "$rsyslog_pid"
}

# The writers' zone is not UTC, so that a wrong or missing offset shows.
zone_tz=XST-05:30
zone=+05:30
limit=50000

# writer DIR ARGS...: the collectors' writer on DIR/vandrel.cfg, started in
# DIR. From a deep checkout no path would fit: the library takes the
# configuration's name in 64 bytes and reads 255 characters of a line, so
# the name and the trace directory (DIR/trace) are given relative to DIR.
writer() {
  local dir=$1
  shift
  (cd "$dir" && TZ=$zone_tz exec "$bin/zb_collect_writer" vandrel.cfg "$@")
}

# writers_cfg DIR: DIR/vandrel.cfg for writers of DIR/trace/vandrel.trace.txt
# with the call site on and the size limit $limit; DIR/manifest for their
# records.
writers_cfg() {
  mkdir -p "$1/manifest"
  cat >"$1/vandrel.cfg" <<EOF
net.cli.result.output.console=false
net.cli.trace.output.file=true
net.cli.trace.level=1001
net.cli.trace.output.src.line.and.file=true
net.cli.trace.output.file.dir=trace
net.cli.trace.output.file.maxsize=$limit
EOF
}

# run_writers DIR: eight writers on DIR/trace/vandrel.trace.txt; even ids
# pause 20 to 50 ms before each record, odd ids write bursts of 50 records
# back to back; one record of each is raw, a line of no known form. Their
# records go to DIR/manifest/ID.KIND.
run_writers() {
  local dir=$1 id kind count wpids=()
  writers_cfg "$dir"
  for id in 0 1 2 3 4 5 6 7; do
    if [ $((id % 2)) = 0 ]; then kind=idle count=300; else kind=burst count=1000; fi
    writer "$dir" "$id" "$count" "$kind" raw >"$dir/manifest/$id.$kind" 2>"$dir/writer$id.err" &
    wpids+=($!)
  done
  for id in "${!wpids[@]}"; do
    wait "${wpids[$id]}" || fail "writer $id exited with $?: $(cat "$dir/writer$id.err")"
  done
}

# await_sentinels FILE START [ID...]: until the last record of every writer
# (0 to 7, or each ID) is in FILE, at most until START + bound.
await_sentinels() {
  local file=$1 start=$2 id missing ids=(0 1 2 3 4 5 6 7)
  [ $# -le 2 ] || ids=("${@:3}")
  while :; do
    missing=0
    for id in "${ids[@]}"; do
      grep -qF "\"message\":\"w$id done\"" "$file" 2>/dev/null || missing=$((missing + 1))
    done
    [ "$missing" = 0 ] && return 0
    [ $((SECONDS - start)) -lt "$bound" ] || { echo "$missing writers' last records missing after ${bound} s"; return 1; }
    sleep 0.2
  done
}

# count_delivered NAME [doubles]: the counts of a run ($run, $written,
# $sentinels, $limit). A run that lost, doubled, changed or added records is
# named in $failed; with "doubles", the run only shows what a pattern does:
# whether imfile takes up a renamed archive as a new file depends on when it
# sees the rename, so how many it doubles is said, and fails nothing.
failed=()
count_delivered() {
  local bytes status=0 doubled
  bytes=$(cat "$run"/trace/* | wc -c)
  step "$1: writers done in ${written}s, delivered by ${SECONDS}s; $bytes bytes in the files at the end, limit $limit"
  /usr/bin/python3 "$src/tests/collect/check.py" "$run/manifest" "${delivered:-$run/central/records.json}" "$zone" \
    ${delivered:+--lnav} >"$run/counts" || status=$?
  if [ "${2:-}" = doubles ]; then
    sed 's/^/  /' "$run/counts" | head -5
    doubled=$(sed -n 's/^doubled \([0-9]*\)$/\1/p' "$run/counts")
    step "$1: ${doubled:-0} records sent twice under the pattern"
    return 0
  fi
  sed 's/^/  /' "$run/counts"
  if [ "$status" != 0 ] || [ "$sentinels" != 0 ]; then
    echo "collectors: $1 did not deliver every record exactly once (see $run)" >&2
    failed+=("$1")
  fi
}

# ---------------------------------------------------------------- rotation

# What lets a collector follow the live name: the full file is renamed, not
# copied and truncated, so the archive is the very file the collector held,
# its bytes unchanged, and the live name is a new file.
step "rotation renames the live file: same inode, same bytes, a new live file"
run=$out/rename
mkdir -p "$run"
cat >"$run/vandrel.cfg" <<EOF
net.cli.result.output.console=false
net.cli.trace.output.file=true
net.cli.trace.output.src.line.and.file=true
net.cli.trace.output.file.maxsize=300
EOF
live=$run/vandrel.trace.txt
(cd "$run" && "$bin/zbtrace" log first record) || fail "zbtrace log"
inode=$(stat -c %i "$live")
cp "$live" "$run/before"
for i in $(seq 50); do
  [ -e "$live.archive" ] && break
  (cd "$run" && "$bin/zbtrace" log "record $i") || fail "zbtrace log"
done
[ -e "$live.archive" ] || fail "no rotation after 50 records with a limit of 300 bytes"
[ "$(stat -c %i "$live.archive")" = "$inode" ] || fail "the archive is not the file that was live"
[ "$(stat -c %i "$live")" != "$inode" ] || fail "the live name still names the archived file"
cmp -s "$run/before" <(head -c "$(stat -c %s "$run/before")" "$live.archive") || fail "the archive's first bytes changed"
[ "$(tail -c 1 "$live.archive" | od -An -tx1 | xargs)" = 0a ] || fail "the archive does not end in a line feed"

# ---------------------------------------------------------------- rsyslog

# central DIR PORT: the central rsyslog of examples/collectors/, listening
# on PORT and writing DIR/records.json.
central() {
  mkdir -p "$1"
  configure "$examples/rsyslog-central.conf" "$1/collector.conf" \
    'port="10514"' "port=\"$2\"" /var/log/vandrel-central/records.json "$1/records.json"
  start_rsyslog "$1"
  central_pid=$rsyslog_pid
  wait_port "$2"
}

# rsyslog_edge [WATCHED]: the edge rsyslog of examples/collectors/ for run
# $run, sending to the central one on $port; WATCHED (a name in the trace
# directory) in place of the live name, and then the catch-up name in
# another directory: beside a fixed name of the same directory, this
# imfile did not take up the archive under the pattern at all, and the run
# would not show what a pattern does. Sets edge_pid.
rsyslog_edge() {
  local gap=$run/trace/vandrel.trace.txt.gap
  [ -z "${1:-}" ] || gap=$run/edge/vandrel.trace.txt.gap
  mkdir -p "$run/edge"
  configure "$examples/rsyslog-edge.conf" "$run/edge/collector.conf" \
    '/var/log/vandrel/vandrel.trace.txt"' "$run/trace/${1:-vandrel.trace.txt}\"" \
    '/var/log/vandrel/vandrel.trace.txt.gap"' "$gap\"" \
    'set $.zone = "+00:00"' "set \$.zone = \"$zone\"" \
    logs.example.invalid 127.0.0.1 'port="10514"' "port=\"$port\""
  start_rsyslog "$run/edge"
  edge_pid=$rsyslog_pid
}

# rsyslog_run NAME WATCHED: the edge of examples/collectors/ watching
# WATCHED (a name in the trace directory) and the central one, as run NAME.
rsyslog_run() {
  SECONDS=0
  run=$out/$1
  mkdir -p "$run/trace"
  port=$(free_port)
  central "$run/central" "$port"
  rsyslog_edge "$2"
  run_writers "$run"
  written=$SECONDS
  sentinels=0
  await_sentinels "$run/central/records.json" 0 || sentinels=$?
  stop "$edge_pid" "the edge rsyslogd"
  stop "$central_pid" "the central rsyslogd"
}

step "rsyslog: edge follows the trace file, central writes JSON"
rsyslog_run rsyslog vandrel.trace.txt
count_delivered rsyslog

# What the configuration warns of: a pattern that also matches the archive
# reads records again under the archive's name.
step "rsyslog: the edge watching vandrel.trace.txt* instead (it may send records twice)"
rsyslog_run rsyslog-pattern 'vandrel.trace.txt*'
count_delivered rsyslog-pattern doubles

# ---------------------------------------------------------------- syslog-ng

# syslog_ng_edge: syslog-ng with examples/collectors/syslog-ng.conf as the
# edge of run $run, sending to the central rsyslog on $port; its persist
# file, $run/edge/persist, is kept from one start to the next. Sets edge_pid.
syslog_ng_edge() {
  mkdir -p "$run/edge"
  configure "$examples/syslog-ng.conf" "$run/edge/syslog-ng.conf" \
    /var/log/vandrel/vandrel.trace.txt "$run/trace/vandrel.trace.txt" \
    'time-zone("+00:00")' "time-zone(\"$zone\")" \
    logs.example.invalid 127.0.0.1 'port(10514)' "port($port)"
  # env runs syslog-ng in its own process, so $! is the daemon itself.
  local sng_run=(env LD_LIBRARY_PATH="$sng/usr/lib/syslog-ng" "$sng/usr/sbin/syslog-ng"
    --module-path="$sng/usr/lib/syslog-ng/3.38" --no-caps -f "$run/edge/syslog-ng.conf" -R "$run/edge/persist"
    -c "$run/edge/ctl" -p "$run/edge/pid")
  "${sng_run[@]}" -s >"$run/edge/check.log" 2>&1 || { cat "$run/edge/check.log"; fail "syslog-ng -s"; }
  "${sng_run[@]}" -F -e >>"$run/edge/daemon.log" 2>&1 &
  edge_pid=$!
  started "$edge_pid"
}

step "syslog-ng: edge follows the trace file, the central rsyslog writes JSON"
SECONDS=0
run=$out/syslog-ng
mkdir -p "$run/trace"
port=$(free_port)
central "$run/central" "$port"
syslog_ng_edge
run_writers "$run"
written=$SECONDS
sentinels=0
await_sentinels "$run/central/records.json" 0 || sentinels=$?
stop "$edge_pid" "syslog-ng"
stop "$central_pid" "the central rsyslogd"
count_delivered syslog-ng

# ---------------------------------------------------------------- restarts

# restart_run NAME EDGE [PERSIST]: the edge EDGE (rsyslog_edge or
# syslog_ng_edge) stopped across one rotation, as run NAME, with the
# procedure of catch-up.sh around the stop (PERSIST: syslog-ng's persist
# file). Writer 0 writes while it runs and is delivered; the edge is
# stopped; writer 1 fills the file past its limit, so that the file the
# edge was reading becomes the archive, and starts the new live file; the
# edge starts again and writer 2 writes on.
restart_run() {
  local name=$1 edge=$2 persist=${3:-} held live
  SECONDS=0
  run=$out/$name
  mkdir -p "$run/trace"
  writers_cfg "$run"
  port=$(free_port)
  central "$run/central" "$port"
  "$edge"
  writer "$run" 0 200 burst >"$run/manifest/0.burst" 2>"$run/writer0.err" ||
    fail "writer 0 exited with $?: $(cat "$run/writer0.err")"
  await_sentinels "$run/central/records.json" 0 0 || fail "$name: writer 0 not delivered before the stop"
  live=$run/trace/vandrel.trace.txt
  held=$(stat -c %i "$live")
  stop "$edge_pid" "the edge ($edge)"
  sh "$examples/catch-up.sh" stopped "$live" "$run/edge/stopped" || fail "$name: catch-up.sh stopped"
  writer "$run" 1 300 burst >"$run/manifest/1.burst" 2>"$run/writer1.err" ||
    fail "writer 1 exited with $?: $(cat "$run/writer1.err")"
  [ "$(stat -c %i "$run/trace/vandrel.trace.txt.archive" 2>/dev/null)" = "$held" ] &&
    [ "$(stat -c %i "$run/trace/vandrel.trace.txt")" != "$held" ] ||
    fail "$name: the stop did not span exactly one rotation"
  PERSIST_TOOL=$persist_tool sh "$examples/catch-up.sh" starting "$live" "$run/edge/stopped" ${persist:+"$run/edge/$persist"} ||
    fail "$name: catch-up.sh starting"
  [ "$(stat -c %i "$live.gap" 2>/dev/null)" = "$held" ] || fail "$name: catch-up.sh did not link the archive"
  "$edge"
  writer "$run" 2 40 idle >"$run/manifest/2.idle" 2>"$run/writer2.err" ||
    fail "writer 2 exited with $?: $(cat "$run/writer2.err")"
  written=$SECONDS
  sentinels=0
  await_sentinels "$run/central/records.json" 0 0 1 2 || sentinels=$?
  stop "$edge_pid" "the edge ($edge)"
  stop "$central_pid" "the central rsyslogd"
  count_delivered "$name"
}

step "rsyslog: the edge stopped across one rotation, catch-up.sh around the stop"
restart_run rsyslog-restart rsyslog_edge
step "syslog-ng: the edge stopped across one rotation, catch-up.sh around the stop"
restart_run syslog-ng-restart syslog_ng_edge persist

# ---------------------------------------------------------------- lnav

step "lnav: the live file and its archive, headless"
SECONDS=0
limit=10000
run=$out/lnav
mkdir -p "$run/trace" "$run/home"
# One writer and one rotation: the two files hold every record, the long
# one and the rotation that follows it in the archive.
writers_cfg "$run"
writer "$run" 1 40 burst >"$run/manifest/1.burst" || fail "the lnav writer"
[ -f "$run/trace/vandrel.trace.txt.archive" ] || fail "the lnav writer did not rotate"
HOME=$run/home lnav -i "$examples/vandrel_trace.json" >"$run/install.log" 2>&1 || { cat "$run/install.log"; fail "lnav -i"; }
# lnav checks the format's samples each time it starts, and fails on one
# that its patterns do not read as stated.
(cd "$run/trace" && TZ=$zone_tz HOME=$run/home lnav -n \
   -c ';SELECT log_time, log_level, log_body, line, file, function FROM vandrel_trace' \
   -c ':write-json-to -' vandrel.trace.txt vandrel.trace.txt.archive >"$run/rows.json" 2>"$run/lnav.err") ||
  { cat "$run/lnav.err"; fail "lnav"; }
written=$SECONDS sentinels=0 delivered=$run/rows.json
count_delivered lnav

[ ${#failed[@]} = 0 ] || fail "${failed[*]}"
step "passed"
