#!/usr/bin/env bash
# The journal route of a fleet, end to end with the real daemons and the
# configurations of examples/collectors/: eight hosts write through
# "journal:" to a journald of this stage's own, started in a private mount
# namespace (tmpfs over /run, the stage's directories bound for its sockets,
# its journal and /etc/systemd); systemd-journal-upload sends the journal
# over plain HTTP to a systemd-journal-remote on a free loopback port, in
# the same namespace; journalctl -D reads the central store. Every record
# must be stored once with its priority, identifier, level and call site
# (or be among those the writers reported dropped), also though the
# uploader is restarted in the middle. The machine's own journal, sockets
# and /etc/systemd are never touched. Installs what it needs (as root; CI
# runs as root) without starting any service.
set -euo pipefail
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/../.."
. scripts/test.d/lib.bash
src=$PWD
bin=$src/${ZB_BUILD_LINUX:-build/linux}/bin
out=$src/build/journal
examples=$src/examples/collectors
bound=120 # seconds the run may take before it fails
ident=zb_collect_writer
journald=/lib/systemd/systemd-journald
remote=/lib/systemd/systemd-journal-remote
upload=/lib/systemd/systemd-journal-upload

# skip WHY: a machine where the stage cannot run at all says so loudly.
skip() { echo; echo "*** SKIPPED: journal: $* ***"; echo; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "a private mount namespace needs root (unshare --mount)"
need=()
[ -x "$journald" ] || need+=(systemd)
[ -x "$remote" ] && [ -x "$upload" ] || need+=(systemd-journal-remote)
command -v unshare >/dev/null 2>&1 && command -v nsenter >/dev/null 2>&1 || need+=(util-linux)
command -v python3 >/dev/null 2>&1 || need+=(python3)
[ ${#need[@]} = 0 ] || install_quietly "${need[@]}"
unshare --mount true 2>/dev/null || skip "no mount namespace can be made here (a container without CAP_SYS_ADMIN?)"
[ "$(wc -c </etc/machine-id 2>/dev/null || echo 0)" -ge 32 ] ||
  fail "/etc/machine-id is missing or empty: journald cannot name its journal"
[ -x "$bin/zb_collect_writer" ] || cmake --build --preset linux --target zb_collect_writer >/dev/null ||
  fail "no $bin/zb_collect_writer"

rm -rf "$out"
mkdir -p "$out"/{sock,log,etc,central,manifest,writers}
port=$(free_port)

# /etc/systemd of the namespace: the journald and the uploader and central
# configurations as shipped, only the central's address changed; and a
# journald.conf of the stage's own that keeps the journal in memory and
# forwards nothing.
etc=$out/etc
mkdir -p "$etc"/journald.conf.d "$etc"/journal-upload.conf.d "$etc"/journal-remote.conf.d
printf '[Journal]\nStorage=volatile\nForwardToSyslog=no\nForwardToWall=no\nForwardToConsole=no\nForwardToKMsg=no\nAudit=no\n' \
  >"$etc/journald.conf"
cp "$examples/journald-vandrel.conf" "$etc/journald.conf.d/vandrel.conf"
cp "$examples/journal-remote.conf" "$etc/journal-remote.conf.d/vandrel.conf"
grep -q '^URL=http://logs.example.invalid:19532$' "$examples/journal-upload.conf" ||
  fail "journal-upload.conf no longer holds URL=http://logs.example.invalid:19532"
sed "s|^URL=http://logs.example.invalid:19532\$|URL=http://127.0.0.1:$port|" "$examples/journal-upload.conf" \
  >"$etc/journal-upload.conf.d/vandrel.conf"

step "journald in a private mount namespace"
unshare --mount --propagation private /bin/sh -c "set -e; D='$out'
  mount -t tmpfs tmpfs /run; mkdir -p /run/systemd/journal /run/log
  mountpoint -q /sys/fs/cgroup || mount -t cgroup2 none /sys/fs/cgroup
  mount --bind \"\$D/sock\" /run/systemd/journal; mount --bind \"\$D/log\" /run/log
  mount --bind \"\$D/etc\" /etc/systemd
  exec $journald" >"$out/journald.log" 2>&1 &
ns_pid=$!
started "$ns_pid"
for i in $(seq 200); do
  [ -S "$out/sock/socket" ] && break
  kill -0 "$ns_pid" 2>/dev/null || { cat "$out/journald.log"; fail "journald or its namespace could not be started"; }
  sleep 0.05
done
[ -S "$out/sock/socket" ] || { cat "$out/journald.log"; fail "journald made no socket in 10 s"; }
# ns COMMAND... &: COMMAND in journald's mount namespace, in the writers'
# directory, as the background process itself (so $! is COMMAND's pid).
# Entering a mount namespace resets the root to the namespace's own: -r
# keeps journald's, so that a stage run inside a chroot sees its paths.
ns() { exec nsenter -t "$ns_pid" -m -r --wd="$out/writers" -- "$@"; }

step "systemd-journal-remote on port $port, systemd-journal-upload to it"
ns "$remote" --listen-http="127.0.0.1:$port" --output="$out/central/" >"$out/remote.log" 2>&1 &
remote_pid=$!
started "$remote_pid"
wait_port "$port" "$remote_pid" systemd-journal-remote "$out/remote.log"
# The uploader reads the namespace's journal (the service reads the
# system's) and keeps its cursor in a state file of the stage's own.
start_upload() {
  ns "$upload" --directory="$out/log/journal" --save-state="$out/upload.state" >>"$out/upload.log" 2>&1 &
  upload_pid=$!
  started "$upload_pid"
}
start_upload

# central_entries: the writers' entries in the central store, as JSON.
central_entries() {
  journalctl -D "$out/central" -o json --all --no-pager "SYSLOG_IDENTIFIER=$ident" 2>/dev/null || true
}

# The console off, as a service runs: the count of records the library
# could not hand to journald goes to the journal itself as an entry of the
# writer ("Unable to write to ...: N records dropped"), or to standard error
# at the writer's exit when it cannot be sent.
cat >"$out/writers/vandrel.cfg" <<EOF
net.cli.result.output.console=false
net.cli.trace.output.file=true
net.cli.trace.level=1001
net.cli.trace.output.src.line.and.file=true
net.cli.trace.output.file.filename=journal:
EOF

step "eight writers, 20 to 50 ms between records; the uploader restarted in the middle"
SECONDS=0
wpids=()
for id in 0 1 2 3 4 5 6 7; do
  ns "$bin/zb_collect_writer" vandrel.cfg "$id" 300 idle >"$out/manifest/$id.idle" 2>"$out/writers/$id.err" &
  wpids+=($!)
  started $!
done
written=$((8 * 301))
# The restart comes once a third of the records are stored centrally (or
# the writers are done), whatever the machine's speed.
while :; do
  stored=$(central_entries | wc -l)
  [ "$stored" -lt $((written / 3)) ] || break
  alive=0
  for p in "${wpids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
  [ "$alive" = 1 ] || break
  [ "$SECONDS" -lt "$bound" ] || fail "$stored records stored centrally after ${bound} s"
  sleep 0.2
done
step "restarting the uploader with $stored records stored centrally"
stop "$upload_pid" systemd-journal-upload
# What it may send again: what it sent from the cursor it saved on (the
# entry of the cursor itself too: a restarted uploader sends that again).
cp "$out/upload.state" "$out/upload.state.at-restart" 2>/dev/null || true
cursor=$(sed -n 's/^LAST_CURSOR=//p' "$out/upload.state.at-restart" 2>/dev/null)
[ -n "$cursor" ] || fail "systemd-journal-upload saved no cursor"
central_entries >"$out/stored-at-restart.json"
journalctl -D "$out/log/journal" -o json --all --no-pager --cursor="$cursor" "SYSLOG_IDENTIFIER=$ident" \
  >"$out/from-cursor.json" || fail "journalctl --cursor on the edge's journal"
start_upload
for id in "${!wpids[@]}"; do
  wait "${wpids[$id]}" || fail "writer $id exited with $?: $(cat "$out/writers/$id.err")"
done
writers_done=$SECONDS

# The last record of every writer decides the end.
while :; do
  central_entries >"$out/entries.json"
  missing=0
  for id in 0 1 2 3 4 5 6 7; do
    grep -qF "\"MESSAGE\":\"w$id done\"" "$out/entries.json" || missing=$((missing + 1))
  done
  [ "$missing" = 0 ] && break
  [ "$SECONDS" -lt "$bound" ] || { echo "journal: $missing writers' last records missing after ${bound} s" >&2; break; }
  sleep 0.2
done
stop "$upload_pid" systemd-journal-upload
stop "$remote_pid" systemd-journal-remote
central_entries >"$out/entries.json"
stop "$ns_pid" systemd-journald

# Counts that could not be sent went to standard error; those sent are
# entries of the writers, which the check adds.
dropped=$(cat "$out"/writers/*.err | sed -n 's/.*Unable to write to .*: \([0-9]*\) records dropped.*/\1/p' |
          awk '{s += $1} END {print s + 0}')
step "writers done in ${writers_done}s, stored centrally by ${SECONDS}s"
status=0
python3 "$src/tests/collect/journal_check.py" "$out/manifest" "$out/entries.json" "$ident" "$dropped" \
  "$out/stored-at-restart.json" "$out/from-cursor.json" >"$out/counts" ||
  status=$?
sed 's/^/  /' "$out/counts"
[ "$status" = 0 ] && [ "$missing" = 0 ] || fail "the central journal does not hold every record once (see $out)"
step "passed"
